// Saving a file made by the studio (a CSV report, a profile): through the studio program's save
// dialogue in its own windows, else as a browser download.
import { shell } from '../api.js';
import { t } from '../i18n.js';
import { h, toast } from '../ui.js';

const KEEP_LINK_MS = 60_000;

/**
 * Fetches the CSV at `url` and saves it as `name`. The text keeps its byte-order mark, without
 * which spreadsheets read accents wrongly; a failed answer is no export.
 */
export async function exportCsv(url, name) {
  let text;
  try {
    const response = await fetch(url, { credentials: 'same-origin' });
    if (!response.ok) throw new Error(response.statusText);
    text = new TextDecoder('utf-8', { ignoreBOM: true }).decode(await response.arrayBuffer());
  } catch {
    toast(t('Export failed'), 'error');
    return;
  }
  await saveText(name, text, 'text/csv');
}

/** Saves `text` as the file `name`; in a studio window a file really written toasts "Exported". */
export async function saveText(name, text, type) {
  if (shell.answers) {
    if ((await shell.call('writeText', { name, text })) === true) toast(t('Exported'), 'ok');
    return;
  }
  const link = h('a', { href: URL.createObjectURL(new Blob([text], { type })) });
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), KEEP_LINK_MS);
}
