#pragma once

#include <QByteArray>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

// Writes the bytes to 127.0.0.1 at the port one byte per write (no delay between segments) and reads
// the reply until the server closes; the reply's size, or -1.
inline qsizetype feedOneBytePerWrite(quint16 port, const QByteArray& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    for (const char byte : bytes)
        if (::send(fd, &byte, 1, 0) != 1) return -1;
    qsizetype received = 0;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received += n;
    ::close(fd);
    return received;
}
