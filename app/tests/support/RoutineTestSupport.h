#pragma once

#include <QtTest>
#include <chrono>
#include <functional>

#include "agents/AgentStore.h"
#include "routines/Routine.h"
#include "support/ManualClock.h"

namespace routinetests {

// Ada, the named agent the routines of the tests belong to, on the Claude engine.
inline void addAda(AgentStore& agents) {
    Agent ada;
    ada.id = QStringLiteral("ada");
    ada.name = QStringLiteral("Ada");
    ada.engine = QStringLiteral("claude");
    agents.add(ada);
}

// A routine of Ada that writes the morning report.
inline Routine adaRoutine(const QString& id, const QString& name, Routine::Cadence cadence, const QDateTime& created) {
    Routine made = Routine::make(QStringLiteral("ada"), created);
    made.id = id;
    made.name = name;
    made.prompt = QStringLiteral("Write the morning report");
    made.cadence = std::move(cadence);
    return made;
}

// Runs what is deferred to now until `done` holds, letting the core's events in between.
inline bool settle(ManualClock& clock, const std::function<bool()>& done) {
    return QTest::qWaitFor(
        [&] {
            clock.advance(std::chrono::milliseconds(0));
            return done();
        },
        60000);
}

}  // namespace routinetests
