// The screens by id: the ids that the navigation of app/modes.js lists. To add a screen, import its
// class here and give it a row; the shell needs nothing else. Its styles go in css/<screen>.css,
// imported by styles.css.
//
// A screen is a class that the shell constructs with the App the first time the screen is shown:
//   mount()  builds the screen and returns its root element, which the shell puts into #view; once
//   enter()  optional; runs each later time the screen is shown, to catch up with what it missed
//   leave()  optional; runs when another screen takes its place
// Screens are never destroyed: the shell hides the root of every screen but the current one.
// A screen draws from the App's copies (app.state, app.s, app.meters) and redraws on app.on(…)
// events; it changes the studio only by asking (api.do) and shows the change when the next
// snapshot brings it, so that a refused request never looks done.

import { AdsView } from './ads.js';
import { DevicesView } from './devices.js';
import { GuideView } from './guide.js';
import { LibraryView } from './library.js';
import { LogsView } from './logs.js';
import { PlaylistsView } from './playlists.js';
import { PresenterView } from './presenter.js';
import { ProducerView } from './producer.js';
import { RecorderView } from './recorder.js';
import { RundownView } from './rundown.js';
import { SchedulerView } from './scheduler.js';
import { SettingsView } from './settings.js';
import { SoundLabView } from './soundlab.js';
import { StreamingView } from './streaming.js';
import { StudioView } from './studio.js';

export const VIEWS = {
  studio: StudioView,
  library: LibraryView,
  playlists: PlaylistsView,
  scheduler: SchedulerView,
  ads: AdsView,
  guide: GuideView,
  devices: DevicesView,
  soundlab: SoundLabView,
  presenter: PresenterView,
  rundown: RundownView,
  settings: SettingsView,
  producer: ProducerView,
  recorder: RecorderView,
  streaming: StreamingView,
  logs: LogsView,
};
