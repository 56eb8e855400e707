/*
 * Passes the command line to the test registry and returns its result.
 */
#include "support/TestRegistry.h"

int main(int argc, char** argv) { return ormiva::test::runRegisteredTest(argc, argv); }
