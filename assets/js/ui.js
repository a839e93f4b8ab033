// The toolkit that every screen imports. Nothing in it talks to the studio, and it takes texts that
// are already translated.
export * from './ui/buttons.js';
export * from './ui/dialogs.js';
export * from './ui/dom.js';
export * from './ui/drag.js';
export * from './ui/fader.js';
export * from './ui/follow.js';
export * from './ui/format.js';
export * from './ui/forms.js';
export * from './ui/icons.js';
export * from './ui/layout.js';
export * from './ui/markup.js';
export * from './ui/meter.js';
export * from './ui/redraw.js';
export * from './ui/tooltips.js';
export * from './ui/vlist.js';
