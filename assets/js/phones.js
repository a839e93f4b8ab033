// The phone desk: the phone lines with their callers, the dial pad and the headset; and the
// studio's settings card for the gateway lines and the hold music.
export { PhoneDesk } from './phones/desk.js';
export { phoneSettingsCard } from './phones/settings-card.js';
