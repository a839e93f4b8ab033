// Building and finding elements. A child that is not a node always becomes a text node.

const isPresent = (value) => value != null && value !== false;

export const $ = (selector, root = document) => root.querySelector(selector);
export const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

/** Joins class names, leaving out the falsy: `classes('row', live && 'on')`. */
export const classes = (...names) => names.filter(Boolean).join(' ');

/**
 * A new element. Attributes and children that are null, undefined or false are skipped. "style" may
 * be an object, "on…" functions become listeners, and a value that is not text sets the property of
 * that name when there is one. "html" is for our own fixed markup only.
 */
export function h(tag, attributes, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes ?? {})) {
    if (isPresent(value)) setAttribute(element, name, value);
  }
  element.append(...children.flat(Infinity));
  return element;
}

function setAttribute(element, name, value) {
  if (name === 'class') element.className = value;
  else if (name === 'html') element.innerHTML = value;
  else if (name === 'style' && typeof value === 'object') setStyle(element.style, value);
  else if (name.startsWith('on') && typeof value === 'function') {
    element.addEventListener(name.slice(2).toLowerCase(), value);
  } else if (typeof value !== 'string' && name in element) element[name] = value;
  else element.setAttribute(name, value === true ? '' : value);
}

function setStyle(style, properties) {
  for (const [name, value] of Object.entries(properties)) {
    if (value == null) continue;
    if (name.startsWith('--')) style.setProperty(name, value);
    else style[name] = value;
  }
}

/** Replaces an element's children; they are given as to `h`. */
export function fill(element, ...children) {
  element.replaceChildren(...children.flat(Infinity));
}

// Lets screens pass optional children straight to the element's own operations.
for (const name of ['append', 'prepend', 'replaceChildren', 'before', 'after']) {
  const native = Element.prototype[name];
  if (native.__solvane) continue;
  Element.prototype[name] = function (...children) {
    return native.apply(this, children.filter(isPresent));
  };
  Element.prototype[name].__solvane = true;
}
