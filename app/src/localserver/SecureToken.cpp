/*
 * Fills a buffer from getrandom, carrying on after short reads, and encodes it only once full.
 */
#include "localserver/SecureToken.h"

#include <cerrno>
#include <sys/random.h>

std::optional<QByteArray> secureToken() {
    QByteArray bytes(32, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, size_t(bytes.size() - filled), 0);
        if (got < 0) {
            // A signal interrupted the call; filled is unchanged, so simply ask again.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        filled += got;
    }
    return bytes.toHex();
}
