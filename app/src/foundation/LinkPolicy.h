#pragma once

#include <QUrl>

// Links in engine answers open directly only for http, https and mailto;
// any other scheme (file, custom handlers, scripts) is never opened.
namespace LinkPolicy {
bool opensDirectly(const QUrl& url);
// Opens the link with the desktop when it may; answers whether it did.
bool open(const QUrl& url);
}  // namespace LinkPolicy
