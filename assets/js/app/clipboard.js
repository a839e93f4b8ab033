// Copying an address for the user to paste elsewhere.
import { t } from '../i18n.js';
import { h, toast } from '../ui.js';

/**
 * The clipboard API exists only on secure pages, and a studio on the network is reached over
 * plain HTTP; there a selected text field is copied the older way.
 */
async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const field = h('textarea', { readonly: true, class: 'offscreen' }, text);
    document.body.append(field);
    field.select();
    const copied = document.execCommand('copy');
    field.remove();
    return copied;
  }
}

/** Copies `text` and says so; when no way of copying works, shows it to be copied by hand. */
export async function copyWithToast(text) {
  if (await copyText(text)) toast(t('Copied'), 'ok');
  else toast(text);
}
