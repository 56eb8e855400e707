#pragma once

#include <QTest>
#include <memory>

#include "coreclient/CoreClient.h"

// A core client whose engines are those the overrides name now; waits for its detection.
inline std::unique_ptr<CoreClient> detectedClient(const QString& dataDir) {
    auto client = std::make_unique<CoreClient>(dataDir);
    if (!QTest::qWaitFor([&] { return client->ghAvailable().has_value(); }, 60000)) return nullptr;
    return client;
}
