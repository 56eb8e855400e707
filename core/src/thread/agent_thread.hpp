// One conversation with one engine, handed to the application as a counted handle. Its
// operations reach the engine through the thread's adapter, without any lock of the Core.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/thread_adapter.hpp"
#include "binding/shared_object.hpp"
#include "thread/thread_config.hpp"

namespace kelvaran {

class AgentThread : public binding::SharedObject {
public:
    AgentThread(std::string id, ThreadConfig config, std::shared_ptr<ThreadAdapter> adapter)
        : id_(std::move(id)), config_(std::move(config)), adapter_(std::move(adapter)) {}

    const std::string& id() const { return id_; }
    // The configuration the thread started with; later mode or model changes are not in it.
    const ThreadConfig& config() const { return config_; }
    const std::shared_ptr<ThreadAdapter>& adapter() const { return adapter_; }

    // Reported as ThreadEvent::UserMessage first, then sent.
    void prompt(const std::string& text, const std::vector<std::string>& attachments) {
        adapter_->prompt(text, attachments, true);
    }
    // Sent again without a second UserMessage.
    void retry_prompt(const std::string& text, const std::vector<std::string>& attachments) {
        adapter_->prompt(text, attachments, false);
    }
    void interrupt() { adapter_->interrupt(); }
    // The thread stays registered with the Core.
    void close() { adapter_->close(); }
    void set_approval_mode(ApprovalMode mode) { adapter_->set_approval_mode(mode); }
    std::optional<std::string> resume_id() const { return adapter_->resume_id(); }

private:
    const std::string id_;
    const ThreadConfig config_;
    const std::shared_ptr<ThreadAdapter> adapter_;
};

}  // namespace kelvaran
