#pragma once

#include <QString>
#include <optional>

// What a browser pane makes of the text in its address field, and how it names hosts.
namespace BrowserAddress {

// The stored address of the web-search page ("qv.webSearchPage"); only an https page
// without query or fragment counts, anything else gives the default page.
QString searchPage();
inline constexpr const char* defaultSearchPage = "https://www.google.com/search";

// The address to open for typed text: nothing for blank text (spaces and tabs); the text
// as typed when it holds "://"; "http://" and the text when it holds "." or starts with
// "localhost" or with a numeric character; else a web search for it on `page`.
std::optional<QString> resolve(const QString& typed, const QString& page);
// `page` with the query item q: the text as a form value, every reserved character
// ("&", "=", "+", "#", …) percent-encoded.
QString searchAddress(const QString& text, const QString& page);
// The text is an address a web view can be asked to load.
bool parses(const QString& text);
// The host of an address; the address itself when it has none.
QString host(const QString& address);
// The web engine names a page without a title by its address, shown without the
// scheme: such a title is no title.
QString pageTitle(const QString& title, const QString& address);
// localhost, 127.0.0.1 or a name under .localhost.
bool isLocalHost(const QString& host);
// "Nothing on <host>[:<port>]" for a local page that could not be loaded.
QString nothingOnTitle(const QString& address);

}  // namespace BrowserAddress
