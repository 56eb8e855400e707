/*
 * Turns one entry of a server's tool list into a checked descriptor, refusing it when the name or
 * input schema is unusable.
 */
#include "connectors/MCPToolDescriptor.h"

MCPResult<MCPToolDescriptor> MCPToolDescriptor::from(const nlohmann::json& tool) {
    const auto invalid = MCPClientError::message(QStringLiteral("Invalid upstream tool descriptor"));
    // find gives end() for a value that is no object, so a string or number as the entry is
    // refused too.
    const auto name = tool.find("name");
    if (name == tool.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) return invalid;
    const auto schema = tool.find("inputSchema");
    if (schema == tool.end() || !schema->is_object()) return invalid;
    MCPToolDescriptor descriptor;
    descriptor.name = QString::fromStdString(name->get<std::string>());
    descriptor.inputSchema = *schema;
    // A missing or non-string description does not refuse the tool; it stays empty.
    if (const auto description = tool.find("description"); description != tool.end() && description->is_string())
        descriptor.description = QString::fromStdString(description->get<std::string>());
    // Only the JSON boolean true marks a tool read-only; 1 or "true" must not skip the write policy.
    if (const auto annotations = tool.find("annotations"); annotations != tool.end() && annotations->is_object()) {
        const auto hint = annotations->find("readOnlyHint");
        descriptor.readOnly = hint != annotations->end() && hint->is_boolean() && hint->get<bool>();
    }
    return descriptor;
}
