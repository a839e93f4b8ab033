// The dialogs of the library screen's folders and categories.
import { api, shell } from '../../api.js';
import { plural, t } from '../../i18n.js';
import {
  button,
  cancelAction,
  confirmBox,
  field,
  grid2,
  h,
  modal,
  row,
  sel,
  toast,
} from '../../ui.js';
import { KIND_LABEL } from './rows.js';

const PREFIX_MAX = 5;
const DEFAULT_COLOR = '#ffb020';

const text = (value = '', attributes = {}) =>
  h('input', { type: 'text', value: String(value ?? ''), autocomplete: 'off', ...attributes });

export function addFolder(app) {
  const path = text('', { placeholder: 'D:\\Radio\\Music\\Highlife' });
  const kind = sel('music', KIND_LABEL());
  const category = text('', { placeholder: t('e.g. Highlife, Gospel Hits, Morning Show Jingles') });
  const browse =
    shell.available &&
    button(
      t('Browse…'),
      async () => {
        const chosen = await shell.call('pickFolder');
        if (chosen) path.value = chosen;
      },
      { icon: 'folder' },
    );
  modal({
    title: t('Add media folder'),
    body: [
      field(
        t('Folder on the studio computer'),
        row(path, browse),
        t('Network folders work too, e.g. \\\\NAS\\Radio\\Gospel'),
      ),
      field(t('What is in this folder?'), kind),
      field(
        t('Category name'),
        category,
        t('Gives the ID prefix (Highlife → HL) and is used by the scheduler and Auto-DJ.'),
      ),
    ],
    actions: [
      cancelAction(),
      {
        label: t('Add folder'),
        kind: 'primary',
        onClick: async () => {
          if (!path.value.trim()) {
            toast(t('Choose a folder'), 'warn');
            return false;
          }
          const name = category.value.trim();
          const params = { path: path.value.trim(), name, kind: kind.value, category: name };
          const added = await api.do(
            'library:addFolder',
            params,
            t('Folder added — scanning in the background'),
          );
          if (added === undefined) return false;
          await app.reloadLibrary();
          return true;
        },
      },
    ],
  });
}

export function editFolder(app, folder) {
  const name = text(folder.name);
  const kind = sel(folder.kind, KIND_LABEL());
  const category = text(folder.category);
  modal({
    title: t('Edit folder'),
    body: [field(t('Display name'), name), field(t('Type'), kind), field(t('Category'), category)],
    actions: [
      cancelAction(),
      {
        label: t('Save'),
        kind: 'primary',
        onClick: async () => {
          const patch = { name: name.value, kind: kind.value, category: category.value };
          await api.do('library:updateFolder', { id: folder.id, patch });
          await app.reloadLibrary();
        },
      },
    ],
  });
}

export function editCategory(app, category) {
  const preview = h('span', { class: 'code' });
  const prefix = text(category.prefix, { maxlength: PREFIX_MAX, class: 'upper' });
  const showPreview = () => (preview.textContent = `${prefix.value}-0001`);
  prefix.addEventListener('input', () => {
    prefix.value = prefix.value.toUpperCase();
    showPreview();
  });
  showPreview();
  const color = h('input', { type: 'color', value: category.color || DEFAULT_COLOR });
  const order = h('input', { type: 'number', value: String(category.order ?? 0) });
  modal({
    title: `${t('Category')} · ${category.name}`,
    body: [
      field(
        t('ID prefix'),
        row(prefix, preview),
        t('New files get the new prefix. Use “Renumber” to re-code existing files.'),
      ),
      grid2(field(t('Colour'), color), field(t('Order'), order)),
    ],
    actions: [
      cancelAction(),
      {
        label: t('Save'),
        kind: 'primary',
        onClick: async () => {
          const patch = {
            prefix: prefix.value,
            color: color.value,
            order: Number.isFinite(order.valueAsNumber) ? Math.trunc(order.valueAsNumber) : 0,
          };
          const done = await api.do('library:updateCategory', { name: category.name, patch });
          if (done === undefined) return false;
          await app.reloadLibrary();
          return true;
        },
      },
    ],
  });
}

export async function renumber(app, category) {
  const yes = await confirmBox(
    t('Renumber category'),
    t(
      'Give every file in "{x}" a new ID in order of artist and title ({p}-0001, {p}-0002 …)? Printed lists with old IDs will no longer match.',
      { x: category.name, p: category.prefix },
    ),
    t('Renumber'),
    'primary',
  );
  if (!yes) return;
  const count = await api.do('library:renumber', { category: category.name });
  if (typeof count !== 'number') return;
  toast(plural(count, '{n} file renumbered', '{n} files renumbered'), 'ok');
  await app.reloadLibrary();
}
