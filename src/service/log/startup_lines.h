#pragma once
// The two lines the web service writes when it starts: its banner and the listening
// line. Built as text so that their exact bytes can be checked.

#include <string>
#include <string_view>

namespace yuntai::service {

// The web layer's own identity; its name, Menlou (a gatehouse), is drawn in the banner.
inline constexpr std::string_view kComponentPrefix = "menlou";
inline constexpr std::string_view kComponentVersion = "v0.1.0";
inline constexpr std::string_view kComponentDescription =
    "A small HTTP/1.1 gatehouse that hands out one document per request";
inline constexpr std::string_view kComponentHomePage = "https://menlou.example.org";

// Nine lines: an empty one, four of lettering (the last followed by the version), the
// description, the home page and two of closing rule.
std::string service_banner(bool colour);

// "⇨ http server started on <address>" and a line feed.
std::string listening_line(std::string_view address, bool colour);

}  // namespace yuntai::service
