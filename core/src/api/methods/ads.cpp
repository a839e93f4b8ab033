/*
 * Answers the screens' requests about commercials: reading and editing the ads document, reporting
 * aired and planned spots, and putting a break or a single spot on air by hand. An edit is stored
 * first and then passed to `ads_changed`, so that the next plan is built from the new document.
 * The two reports write their rows straight into the reply's text. A break fired by hand competes
 * with the automatic tick, and the claim decides which of them airs it.
 */
#include "ads/firing.h"
#include "ads/reports.h"
#include "api/ads_archive.h"
#include "api/built_replies.h"
#include "api/method_table.h"
#include "automation/ad_breaks.h"
#include "base/crypto.h"
#include "base/text.h"
#include "library/library.h"
#include "logger/event_bus.h"
#include "logger/logger.h"
#include "store/store.h"

namespace solvane {
namespace {

/// Far longer than the ids that the commercials give their records.
constexpr std::size_t kLongestAdId = 40;

// Dereferences the commercials, the store and the library, so all three must be set up before a
// request comes here.
AdsSources sources_of(const AppState& app) {
  return {*app.commercials, *app.doc_store, *app.library_state, app.app_logger};
}

/// After every edit of the document: today's plan is built again and the screens reload.
void ads_changed(AppState& app) {
  // Before the event, as a screen that reloads on it could otherwise still be given the old plan.
  ads_forget_plan(*app.commercials);
  emit_event(app.event_bus, "ads", Json::object());
  app.changed = true;
}

// A parameter that is missing, empty or not a text means no filter, rather than one that matches
// only an empty id.
std::optional<std::string> filter_text(const Call& call, std::string_view key) {
  std::string text = call.text(key);
  if (text.empty()) return std::nullopt;
  return text;
}

/// The period and filters of "ads:aired" and "ads:planned".
std::pair<ReportFilter, ReportPeriod> report_request(const Call& call) {
  // Both keys are there even when the request left them out; their value is then an empty text.
  const std::map<std::string, std::string, std::less<>> query{{"from", call.text("from")},
                                                              {"to", call.text("to")}};
  return {{filter_text(call, "campaignId"), filter_text(call, "clientId")},
          ads_report_period(query, local_date(unix_now()))};
}

/// The rows of "ads:aired" (the certificate's) or "ads:planned", written out as they are made.
Reply report_reply(Call& call, AdsReport report) {
  const auto [filter, period] = report_request(call);
  const http::BuildRoom room = ads_report_room(call.app.app_logger, report, period);
  // The writer has its own copies of the filter and period but only refers to `call`, so it must
  // not outlive the request.
  const auto write = [&call, report, filter = filter, period = period](http::CountedText& text) {
    text += '[';
    const auto element = [&](const Json& row) {
      // Once the text is no longer ok, further rows are passed over without being turned into
      // JSON.
      if (!text.ok()) return;
      // A size of 1 is the opening bracket alone, so the first row gets no comma: rows a and b
      // become [a,b].
      if (text.size() > 1) text += ',';
      text += json_dump(row);
    };
    const AdsSources sources = sources_of(call.app);
    if (report == AdsReport::certificate) {
      ads_visit_aired_rows(sources, filter, period, unix_now(), element);
    } else {
      ads_visit_planned_rows(sources, filter, period, element);
    }
    text += ']';
  };
  return built_reply(call, room, write);
}

// Swaps from the back: with three spots, index 2 changes places with one of 0 to 2, then index 1
// with 0 or 1. A spot may be swapped with itself, and an empty list never enters the loop.
void shuffle_spots(std::vector<PlannedSpot>& spots) {
  for (std::size_t i = spots.size(); i > 1; --i) {
    std::swap(spots[i - 1], spots[random_below(static_cast<std::uint32_t>(i))]);
  }
}

Reply fire_break(Call& call) {
  AppState& app = call.app;
  const UnixMs now = unix_now();
  DayPlan plan = ads_today_plan(*app.commercials, *app.doc_store, *app.library_state, now);
  const std::string id = call.text("breakId");
  const auto found = std::ranges::find(plan, id, &PlannedBreak::id);
  if (found == plan.end()) return fail("Break not found in today's log");
  const bool again = call.flag("again");
  // Turns a repeat away before anything is stored. The tick may still take the break between here
  // and `ads_claim_break`, so the same refusal follows there.
  if (!again && ads_break_fired(*app.commercials, id)) {
    return fail("This break has already been played");
  }
  // Stored, so that after a restart the tick neither airs it again nor calls it missed; first,
  // since a request's may be refused. The claim still decides between this and the tick.
  ads_store_fired(*app.doc_store, *found, now);
  if (!ads_claim_break(*app.commercials, id, again)) {
    return fail("This break has already been played");
  }
  // Only after the record is stored, so `ads_store_fired` was given the planned order and just the
  // airing gets the shuffled one.
  if (call.flag("shuffle")) shuffle_spots(found->spots);
  ads_air_break(*app.playout, *found, "ad-manual");
  return true;
}

// Queues the spot ahead of the next playable item instead of starting it at once.
Reply play_spot(Call& call) {
  AppState& app = call.app;
  const std::string track_id = call.text("trackId");
  if (!library_track_by_id(*app.library_state, track_id)) {
    return fail("Spot not found in the library");
  }
  Item item = rundown_item_from_json({{"trackId", track_id}, {"source", "ad-manual"}});
  // Every spot in the rundown carries them, into the snapshot and the saved session.
  item.ad = {{"campaignId", first_chars(call.text("campaignId"), kLongestAdId)},
             {"clientId", first_chars(call.text("clientId"), kLongestAdId)},
             {"breakId", "manual"},
             {"breakAt", unix_now()}};
  {
    const auto automation = app.playout->state.lock();
    // With nothing left to play it goes to the end: index 5 in a rundown of five. Finding the
    // place and inserting share one lock, since a change in between would make the index stale.
    const std::size_t at = rundown_next_playable(*automation).value_or(automation->rundown.size());
    rundown_insert_items(*automation, {std::move(item)}, at);
  }
  playout_save_session_now(*app.playout);
  app.changed = true;
  return true;
}

Reply save_campaign(Call& call) {
  Json campaign = ads_normalize_campaign(call["campaign"], local_date(unix_now()));
  if (text_at(campaign, "clientId").empty()) return fail("Choose the client");
  if (elements(member(campaign, "spots")).empty()) {
    return fail("Add at least one spot (audio file)");
  }
  // Air times are required in this mode only; a campaign in another mode is saved without them.
  if (text_at(campaign, "mode") == "times" && elements(member(campaign, "times")).empty()) {
    return fail("Add at least one air time");
  }
  store_edit(*call.app.doc_store, Doc::ads,
             [&](Json& ads) { json_upsert_by_id(ensure_array(ads, "campaigns"), campaign); });
  ads_changed(call.app);
  log_event(
      call.app.app_logger, "ads",
      fmt::format("Campaign \"{}\" saved by {}", text_at(campaign, "name"), call.session.name));
  return campaign;
}

}  // namespace

void add_ads_methods(MethodTable& methods) {
  methods.add("ads:get", [](Call& call) -> Reply { return shared_reply(&ads_answer, call.app); });
  methods.add("ads:day", [](Call& call) -> Reply {
    return ads_day_view(sources_of(call.app), call.text("date"), unix_now());
  });
  methods.add("ads:aired",
              [](Call& call) -> Reply { return report_reply(call, AdsReport::certificate); });
  methods.add("ads:planned",
              [](Call& call) -> Reply { return report_reply(call, AdsReport::schedule); });
  methods.add("ads:fireBreak", fire_break);
  methods.add("ads:playSpot", play_spot);
  methods.add("ads:saveClient", [](Call& call) -> Reply {
    Json client = ads_client_record(call["client"]);
    // Tests the record as it would be stored, not the text that was sent.
    if (text_at(client, "name").empty()) return fail("Give the client a name");
    store_edit(*call.app.doc_store, Doc::ads,
               [&](Json& ads) { json_upsert_by_id(ensure_array(ads, "clients"), client); });
    ads_changed(call.app);
    return client;
  });
  methods.add("ads:saveCampaign", save_campaign);
  methods.add("ads:saveBreaks", [](Call& call) -> Reply {
    Json breaks = ads_normalize_breaks(call["breaks"]);
    // Both values are replaced on each save, so a request without "lateMinutes" does not keep the
    // stored number but takes what this call makes of an absent one.
    const std::int64_t late = ads_read_late_minutes(call["lateMinutes"]);
    store_edit(*call.app.doc_store, Doc::ads, [&](Json& ads) {
      ads["breaks"] = breaks;
      ads["lateMinutes"] = late;
    });
    ads_changed(call.app);
    return breaks;
  });
  methods.add("ads:removeClient", [](Call& call) -> Reply {
    if (!ads_archive_client(*call.app.doc_store, call.text("id"), unix_now())) {
      return fail("This client still has campaigns — remove those first");
    }
    ads_changed(call.app);
    return true;
  });
  methods.add("ads:removeCampaign", [](Call& call) -> Reply {
    ads_archive_removed(*call.app.doc_store, "campaigns", call.text("id"), unix_now());
    ads_changed(call.app);
    return true;
  });
}

}  // namespace solvane
