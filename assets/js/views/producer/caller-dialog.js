// The caller dialog: a card of the board, filled in by hand or from a contact.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { cancelAction, field, grid2, h, modal, sel } from '../../ui.js';
import { COLUMNS } from './board.js';

const MAX_SUGGESTIONS = 6;

const haystack = (...parts) => parts.filter(Boolean).join(' ').toLowerCase();

/** The contacts that match a search of the caller dialog. */
export function contactMatches(contacts, text) {
  const wanted = text.toLowerCase();
  if (!wanted) return [];
  return contacts
    .filter(({ name, company, phone, designation }) =>
      haystack(name, company, phone, designation).includes(wanted),
    )
    .slice(0, MAX_SUGGESTIONS);
}

export function editCaller(view, original) {
  const isNew = !original;
  const card = original
    ? { ...original }
    : { name: '', location: '', topic: '', phone: '', line: '', notes: '', status: 'waiting' };
  const input = (key, attributes = {}) => {
    const element = h('input', { type: 'text', value: card[key] ?? '', ...attributes });
    element.addEventListener('input', () => (card[key] = element.value));
    return element;
  };
  const name = input('name');
  const phone = input('phone', { type: 'tel' });
  const location = input('location', { placeholder: t('e.g. Kumasi') });
  const notes = h('textarea', { rows: 2 }, card.notes ?? '');
  notes.addEventListener('input', () => (card.notes = notes.value));

  const suggested = h('div', { class: 'pr-sug' });
  const search = h('input', {
    type: 'search',
    placeholder: t('Search contacts…'),
    'aria-label': t('Search contacts…'),
  });
  const take = (contact) => {
    Object.assign(card, { name: contact.name, phone: contact.phone, contactId: contact.id });
    if (contact.location) card.location = contact.location;
    name.value = card.name ?? '';
    phone.value = card.phone ?? '';
    location.value = card.location ?? '';
    search.value = '';
    suggested.replaceChildren();
  };
  search.addEventListener('input', () =>
    suggested.replaceChildren(
      ...contactMatches(view.contacts, search.value).map((contact) =>
        h(
          'button',
          { type: 'button', class: 'ell', onclick: () => take(contact) },
          h('b', null, contact.name),
          contact.company ? ` · ${contact.company}` : '',
        ),
      ),
    ),
  );

  const saveCard = () => api.call('callers:save', { caller: card });
  modal({
    title: isNew ? t('New caller') : t('Caller'),
    body: [
      search,
      suggested,
      grid2(field(t('Name'), name), field(t('Phone'), phone)),
      grid2(
        field(t('Location'), location),
        field(t('Line'), input('line', { placeholder: t('e.g. Line 1') })),
      ),
      field(t('Topic / what they want to say'), input('topic')),
      field(t('Notes for the host'), notes),
      field(
        t('Status'),
        sel(
          card.status,
          COLUMNS.map(([key, label]) => [key, t(label)]),
          (value) => (card.status = value),
        ),
      ),
    ],
    actions: [
      cancelAction(),
      isNew && {
        label: t('Save to contacts too'),
        kind: 'ghost',
        onClick: async () => {
          const { name: who, phone: number, location: where } = card;
          await api.call('contacts:save', {
            contact: { name: who, phone: number, location: where },
          });
          await saveCard();
        },
      },
      { label: t('Save'), kind: 'primary', onClick: saveCard },
    ].filter(Boolean),
  });
}
