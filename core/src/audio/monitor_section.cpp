/*
 * Derives three studio feeds from each programme frame, with gains that configure converts from dB
 * beforehand and process applies, moving both loudspeaker volumes towards their open-microphone
 * level while a local microphone is live.
 */
#include "audio/monitor_section.h"

namespace solvane {

void MonitorSection::configure(const MonitorCfg& monitor) noexcept {
  // The dim level replaces the normal one instead of adding to it: with a level of -6 dB and a dim
  // of -20 dB, an open microphone gives -20 dB.
  const float dimmed = db_to_gain(monitor.dim_db);
  main_.normal = db_to_gain(monitor.level);
  main_.with_open_mic = monitor.dim_main_on_mic ? dimmed : main_.normal;
  speakers_.normal = db_to_gain(monitor.speaker_level);
  speakers_.with_open_mic = monitor.dim_speakers_on_mic ? dimmed : speakers_.normal;
  main_is_programme_ = monitor.main_role == kMainRoleProgram;
  cue_split_ = monitor.cue_split;
  cue_gain_ = db_to_gain(monitor.cue_level);
  cue_programme_gain_ = db_to_gain(monitor.cue_program_db);
}

MonitorFrame MonitorSection::process(Stereo programme, Stereo cue_deck, const VoiceBuses& voices,
                                     bool has_headphones) noexcept {
  const float pfl = voices.pfl;
  const float ifb = voices.ifb;
  // Holds pfl already, so the split cue adds it a second time before halving: pfl 0.2 and a deck
  // at 0.4 and 0.2 give (0.2 + 0.6 + 0.2) * 0.5 = 0.5.
  const Stereo prelisten = cue_deck + on_both_sides(pfl);

  // Split, the left ear has pre-listen in mono and the right the programme in mono.
  const Stereo cue =
      cue_split_
          ? Stereo{(pfl + prelisten.left + cue_deck.right) * 0.5F * cue_gain_ + ifb,
                   (programme.left + programme.right) * 0.5F + ifb}
          : Stereo{programme.left * cue_programme_gain_ + prelisten.left * cue_gain_ + ifb,
                   prelisten.right * cue_gain_ + programme.right * cue_programme_gain_ + ifb};
  Stereo main = programme * main_.next(voices.local_mic_live);
  if (!has_headphones) {
    main.left += cue_deck.left + pfl + ifb;
    main.right += cue_deck.right + pfl + ifb;
  }

  return {.main = limited(main_is_programme_ ? programme : main, 1),
          .speakers = finite_or_silence(programme * speakers_.next(voices.local_mic_live)),
          .cue = limited(cue, 1)};
}

}  // namespace solvane
