// The screens by id. A screen is a class constructed with the App when it is first shown:
//   mount()  builds and returns its root element; runs once
//   enter()  optional; runs each time it is shown again
//   leave()  optional; runs when another screen takes its place
// Screens are never destroyed, only hidden. Their labels and order are in app/modes.js.

export const VIEWS = {};
