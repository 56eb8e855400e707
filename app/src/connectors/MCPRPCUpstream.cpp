/*
 * Implements the MCP handshake, tool listing and tool calls on top of send(), which the transport
 * supplies. Each reply has its shape checked before it is used, and the first error ends the
 * operation and goes to done. Replies arrive later through callbacks, so steps that send again
 * hold the upstream by QPointer and report a cancellation if it is gone. A listing keeps its state
 * in a shared Listing that passes from page to page.
 */
#include "connectors/MCPRPCUpstream.h"

#include <QPointer>
#include <QSet>
#include <QUuid>
#include <memory>

namespace {

// Inclusive: 10,000 tools pass and 10,001 fail.
constexpr qsizetype toolLimit = 10000;

MCPClientError upstreamError(const char* text) { return MCPClientError::message(QString::fromUtf8(text)); }

// Whether result[key] is an array whose every element is an object (an empty array is).
bool holdsArrayOfObjects(const nlohmann::json& result, const char* key) {
    // find() gives end() when result is not an object, so a reply of null or an array is rejected
    // here too.
    const auto array = result.find(key);
    return array != result.end() && array->is_array() &&
           std::all_of(array->begin(), array->end(), [](const auto& element) { return element.is_object(); });
}

// One listing in progress: the pages fetched so far and the cursors they named.
struct Listing {
    QList<MCPToolDescriptor> tools;
    // Cursors already followed; meeting one again would make the listing go round without end.
    QSet<std::string> cursors;
};

// Fetches one page and, from its reply, either ends the listing or calls itself for the next page
// with the same Listing.
void fetchPage(QPointer<MCPRPCUpstream> upstream, std::shared_ptr<Listing> listing, const nlohmann::json& params,
               MCPDone<QList<MCPToolDescriptor>> done) {
    upstream->send("tools/list", params, false, [upstream, listing, done](MCPResult<nlohmann::json> page) {
        if (!page.ok()) return done(page.error());
        if (!holdsArrayOfObjects(page.value(), "tools")) return done(upstreamError("Invalid upstream tools response"));
        for (const auto& tool : page.value()["tools"]) {
            auto descriptor = MCPToolDescriptor::from(tool);
            if (!descriptor.ok()) return done(descriptor.error());
            listing->tools.append(std::move(descriptor.value()));
        }
        // Checked after each page, so an oversized catalog stops before another request: two pages
        // of 6,000 fail at the second, whether or not it names a cursor.
        if (listing->tools.size() > toolLimit) return done(upstreamError("Upstream tool catalog exceeds 10,000 tools"));
        const auto cursor = page.value().find("nextCursor");
        // A missing cursor, or one that is not a string such as null, marks the last page. An
        // empty string still counts as a cursor.
        if (cursor != page.value().end() && cursor->is_string()) {
            const auto& text = cursor->get_ref<const std::string&>();
            // With the cursors "a", "b", "a", the third page's reply fails here.
            if (listing->cursors.contains(text)) return done(upstreamError("Upstream repeated a tools cursor"));
            listing->cursors.insert(text);
            if (!upstream) return done(MCPClientError::cancelled());
            return fetchPage(upstream, listing, {{"cursor", text}}, done);
        }
        // Names are compared once all pages are in, because a duplicate may sit on a different
        // page. The comparison is case-sensitive.
        QSet<QString> names;
        for (const auto& tool : std::as_const(listing->tools)) {
            if (names.contains(tool.name)) return done(upstreamError("Upstream returned duplicate tool names"));
            names.insert(tool.name);
        }
        done(std::move(listing->tools));
    });
}

}  // namespace

QString MCPRPCUpstream::newRequestId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

nlohmann::json MCPRPCUpstream::message(const std::string& method, const nlohmann::json& params, const QString& id) {
    nlohmann::json message = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    // An empty id makes the message a notification, which in JSON-RPC has no "id" member and gets
    // no reply.
    if (!id.isEmpty()) message["id"] = id.toStdString();
    return message;
}

// Succeeds only after both steps: the server's answer to initialize and the sending of the
// initialized notification.
void MCPRPCUpstream::initialize(MCPDone<std::monostate> done) {
    const nlohmann::json params = {{"protocolVersion", protocolVersion},
                                   {"capabilities", nlohmann::json::object()},
                                   {"clientInfo", {{"name", "Ormiva"}, {"version", "1.0"}}}};
    QPointer<MCPRPCUpstream> self(this);
    send("initialize", params, false, [self, done](MCPResult<nlohmann::json> result) {
        if (!result.ok()) return done(result.error());
        const auto version = result.value().find("protocolVersion");
        // The version must equal ours exactly; there is no fallback to an older or newer one.
        if (version == result.value().end() || !version->is_string() ||
            version->get_ref<const std::string&>() != protocolVersion)
            return done(upstreamError("Unsupported upstream MCP protocol version"));
        if (!self) return done(MCPClientError::cancelled());
        self->send("notifications/initialized", nlohmann::json::object(), true, [done](MCPResult<nlohmann::json> sent) {
            if (!sent.ok()) return done(sent.error());
            done(std::monostate());
        });
    });
}

void MCPRPCUpstream::listTools(MCPDone<QList<MCPToolDescriptor>> done) {
    // Empty params ask for the first page, as no cursor is known yet.
    fetchPage(QPointer<MCPRPCUpstream>(this), std::make_shared<Listing>(), nlohmann::json::object(), std::move(done));
}

void MCPRPCUpstream::callTool(const QString& name, const nlohmann::json& args, MCPDone<nlohmann::json> done) {
    send("tools/call", {{"name", name.toStdString()}, {"arguments", args}}, false,
         [done](MCPResult<nlohmann::json> result) {
             if (!result.ok()) return done(result.error());
             // Only the form of "content" is checked. The result is handed on whole, so an error
             // the tool reports inside it is left to the caller.
             if (!holdsArrayOfObjects(result.value(), "content"))
                 return done(upstreamError("Invalid upstream tool result"));
             done(std::move(result.value()));
         });
}
