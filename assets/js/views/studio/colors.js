/** The accent colours of cart pads and new playlists, in the order the pickers offer them. */
export const CART_COLORS = [
  '#4f8fff',
  '#ffb020',
  '#ff3d3d',
  '#2fd27a',
  '#a184ff',
  '#25c9d9',
  '#ff6fb5',
  '#e2e8f0',
];
