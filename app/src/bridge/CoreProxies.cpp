#include "CoreProxies.h"

QString coreVersion() {
    return orStop([] { return FfiConverter<QString>::lift(makeCoreCall(&kelvaran_core_fn_func_core_version)); });
}
