#pragma once

#include <QByteArrayView>

// Whether the core echoed a prompt. The core reports a prompt's echo (the thread's
// user message) on the thread that calls prompt, before the call returns, and also
// when it then refuses the prompt; a watch kept on that thread around the call sees
// the echo, or knows that none will come.
class EchoWatch {
public:
    EchoWatch();
    ~EchoWatch();
    EchoWatch(const EchoWatch&) = delete;
    EchoWatch& operator=(const EchoWatch&) = delete;

    bool echoed() const { return echoed_; }

    // The event entry hands every event here as the core serialised it; it is read
    // only while a watch is kept on the calling thread.
    static void observe(QByteArrayView event);

private:
    EchoWatch* outer_;
    bool echoed_ = false;
};
