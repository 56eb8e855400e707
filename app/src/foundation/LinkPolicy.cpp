/*
 * Compares a link's scheme with a fixed list; open() asks the desktop only after that check
 * passes, and otherwise returns false.
 */
#include "foundation/LinkPolicy.h"

#include <QDesktopServices>

namespace LinkPolicy {

bool opensDirectly(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
}

bool open(const QUrl& url) { return opensDirectly(url) && QDesktopServices::openUrl(url); }

}  // namespace LinkPolicy
