#pragma once

#include <QVariant>

// The build's configuration entries (version, build number, feedback address,
// update feed, crash-report endpoint), compiled into the application as one
// generated resource. Keys keep their bundle names, such as "QVFeedbackAddress".
namespace BundleInfo {

// The entry's value, or an invalid variant when the build has none.
QVariant entry(const QString& key);

}  // namespace BundleInfo
