/*
 * Turns the JSON of a week, in the shape that guide_week gives it, into one HTML page with its
 * style and script inline. guide_html writes the frame and calls day_section for each day, which
 * calls programme_block for each programme, and the strings are joined in document order. Texts
 * pass through html_escape as they are put in, while dates are parsed and written anew. Nothing is
 * kept between calls.
 */
#include "base/local_time.h"
#include "base/text.h"
#include "guide/guide.h"

namespace solvane {
namespace {

// Stops inside the body rule, right after `background:`, so that guide_html can put the colour
// there; the first brace of kStyleRest closes the rule. The pieces are appended, since fmt::format
// would read the braces of the CSS as its own fields.
constexpr std::string_view kStyleStart = R"(*{box-sizing:border-box}
body{margin:0;font:14px/1.4 "Segoe UI",system-ui,-apple-system,Roboto,sans-serif;color:#12151c;background:)";

// Seven columns for the seven days; programme_block sets `--c` on each `.show`. The narrow layouts
// are limited to screens so that paper keeps the seven columns, and the print rules turn a
// transparent body white.
constexpr std::string_view kStyleRest = R"(}
header{display:flex;align-items:flex-end;justify-content:space-between;gap:16px;padding:26px 28px 14px;border-bottom:4px solid #ffb020}
h1{margin:0;font:800 30px/1 "Segoe UI",system-ui,sans-serif;letter-spacing:-.02em}
header p{margin:6px 0 0;color:#5a6172}
.wk{font-weight:700;color:#5a6172;text-align:right}
main{display:grid;grid-template-columns:repeat(7,1fr);gap:10px;padding:16px 20px 24px}
section h2{margin:0 0 8px;font-size:13px;letter-spacing:.12em;text-transform:uppercase;color:#12151c;border-bottom:2px solid #12151c;padding-bottom:4px;display:flex;justify-content:space-between}
section h2 small{font-weight:600;letter-spacing:0;color:#7a8191}
.show{border-left:4px solid var(--c);background:#f6f7f9;border-radius:6px;padding:7px 9px;margin-bottom:7px;break-inside:avoid}
.t{font-weight:800;font-variant-numeric:tabular-nums}
.t span{font-weight:500;color:#6a7182}
.n{font-weight:700;margin-top:2px}
.h{color:#4a5160;font-size:12px}
.d{color:#5a6172;font-size:12px;margin-top:3px}
.live{background:#e32626;color:#fff;font-size:10px;padding:1px 5px;border-radius:4px;letter-spacing:.08em}
.none{color:#9aa0ad;font-style:italic;font-size:12px}
footer{padding:0 28px 20px;color:#8a90a0;font-size:11px}
@media screen and (max-width:900px){main{grid-template-columns:1fr 1fr}}
@media screen and (max-width:560px){main{grid-template-columns:1fr}}
@media print{@page{size:A4 landscape;margin:10mm}body{background:#fff}header{padding:0 0 8px}main{padding:10px 0;gap:6px}.show{background:#fff;border:1px solid #ddd;border-left:4px solid var(--c)}footer{padding:0}}
)";

constexpr std::string_view kPrintTrigger =
    "<script>window.addEventListener('load',()=>setTimeout(()=>window.print(),300))</script>";

std::string escaped(const Json& object, std::string_view key) {
  return html_escape(text_at(object, key));
}

/// A date of the week written with a pattern; empty when it does not read.
std::string date_text(const Json& object, std::string_view key, std::string_view pattern) {
  const auto date = parse_date(text_at(object, key));
  return date ? format_civil(DateTime(*date), pattern) : "";
}

// The outer div stays open until the return, so that host and description, each left out when
// empty, land inside it.
std::string programme_block(const Json& item) {
  std::string block = fmt::format(
      R"(<div class="show" style="--c:{}"><div class="t">{}<span> – {}</span></div><div class="n">{})",
      html_escape(text_at(item, "color", "#ffb020")), escaped(item, "start"), escaped(item, "end"),
      escaped(item, "name"));
  // Only the JSON value true earns the badge; the number 1 or the text "true" does not.
  if (member(item, "live") == Json(true)) block += R"( <b class="live">LIVE</b>)";
  block += "</div>";
  if (const std::string host = text_at(item, "host"); !host.empty()) {
    block += R"(<div class="h">with )" + html_escape(host) + "</div>";
  }
  if (const std::string about = text_at(item, "description"); !about.empty()) {
    block += R"(<div class="d">)" + html_escape(about) + "</div>";
  }
  return block + "</div>";
}

std::string day_section(const Json& day) {
  std::string blocks;
  for (const Json& item : elements(member(day, "items"))) blocks += programme_block(item);
  // A programme's block is never empty, so empty text here means a day without programmes.
  if (blocks.empty()) blocks = R"(<div class="none">Music &amp; automation</div>)";
  return fmt::format("<section><h2>{}<small>{}</small></h2>{}</section>", escaped(day, "day"),
                     date_text(day, "date", "%d %b"), blocks);
}

}  // namespace

std::string guide_html(const Json& week, const GuidePage& page) {
  // Escaped once for the title, header and footer; a second pass would show `&amp;` where the name
  // has an ampersand.
  const std::string station = html_escape(page.station_name);
  std::string html = fmt::format(
      R"(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1"><title>{} — Program Guide</title>)",
      station);
  html += "\n<style>\n";
  html += kStyleStart;
  html += page.embed ? "transparent" : "#fff";
  html += kStyleRest;
  html += "</style>\n</head><body>";
  if (!page.embed) {
    html += fmt::format(
        R"(<header><div><h1>{}</h1><p>{}</p></div><div class="wk">Program guide<br>Week of {}</div></header>)",
        station, html_escape(page.tagline), date_text(week, "weekOf", "%d %B %Y"));
  }
  html += "<main>";
  for (const Json& day : elements(member(week, "days"))) html += day_section(day);
  html += "</main><footer>";
  if (!page.embed) html += "Times are local station time. Programmes may change. · " + station;
  html += "</footer>";
  if (page.print) html += kPrintTrigger;
  return html + "</body></html>";
}

}  // namespace solvane
