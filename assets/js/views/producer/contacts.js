// The contacts tab: the station's address book, searched as you type, with calls and the board.
import { api } from '../../api.js';
import { plural, t } from '../../i18n.js';
import {
  button,
  cancelAction,
  confirmBox,
  field,
  grid2,
  h,
  iconButton,
  modal,
  searchInput,
  table,
  toast,
} from '../../ui.js';
import { recordInput, recordTextArea } from './record-fields.js';

const haystack = (contact) =>
  ['name', 'company', 'designation', 'phone', 'email', 'tags']
    .map((key) => contact[key])
    .filter(Boolean)
    .join(' ')
    .toLowerCase();

/** The contacts that match the search, favourites first, then by name. */
export function shownContacts(contacts, query) {
  const wanted = query.toLowerCase();
  return contacts
    .filter((contact) => !wanted || haystack(contact).includes(wanted))
    .sort(
      (a, b) =>
        Number(Boolean(b.favourite)) - Number(Boolean(a.favourite)) ||
        String(a.name ?? '').localeCompare(String(b.name ?? '')),
    );
}

/** The card that puts a contact on the caller board. */
export function boardCardOf(contact) {
  const topic = [contact.designation, contact.company].filter(Boolean).join(', ');
  return {
    name: contact.name,
    phone: contact.phone,
    location: contact.location,
    contactId: contact.id,
    topic,
    status: 'waiting',
  };
}

function contactRow(view, contact) {
  const number = contact.phone || contact.phone2;
  const canCall = number && view.app.s.phones?.enabled;
  const actions = h(
    'td',
    { class: 'end' },
    h(
      'div',
      { class: 'row' },
      canCall &&
        button(t('Call'), () => view.phd.callNumber(number), {
          kind: 'sm',
          icon: 'phone',
          title: t('Call {x}', { x: number }),
        }),
      iconButton('phone', t('Put on the caller board'), async () => {
        const card = boardCardOf(contact);
        if ((await api.do('callers:save', { caller: card })) !== undefined) {
          toast(t('Added to the caller board'), 'ok');
        }
      }),
      iconButton('edit', t('Edit'), () => editContact(view, contact)),
    ),
  );
  return [
    h('span', null, contact.favourite && '★ ', h('b', null, contact.name)),
    contact.designation ?? '',
    contact.company ?? '',
    h('span', { class: 'num' }, contact.phone ?? ''),
    contact.email ?? '',
    contact.tags ?? '',
    actions,
  ];
}

export function drawContacts(view, element) {
  const body = h('div', { class: 'pr-ctable' });
  const drawRows = () => {
    const shown = shownContacts(view.contacts, view.cq);
    const list = table(
      [
        t('Name'),
        t('Designation'),
        t('Company / organisation'),
        t('Phone'),
        t('Email'),
        t('Tags'),
        '',
      ],
      shown.map((contact) => contactRow(view, contact)),
    );
    [...list.tBodies[0].rows].forEach((row, i) =>
      row.addEventListener('dblclick', () => editContact(view, shown[i])),
    );
    body.replaceChildren(list);
  };
  const search = searchInput(
    t('Search name, company, designation, phone…'),
    t('Search name, company, designation, phone…'),
    () => {
      // Kept as typed: the box shows it again when the tab is drawn anew.
      view.cq = search.value;
      drawRows();
    },
  );
  search.value = view.cq;
  element.replaceChildren(
    h(
      'div',
      { class: 'row' },
      search,
      h(
        'span',
        { class: 'dim small' },
        plural(view.contacts.length, '{n} contact', '{n} contacts'),
      ),
    ),
    body,
  );
  drawRows();
}

export function editContact(view, original) {
  const contact = original
    ? { ...original }
    : {
        name: '',
        designation: '',
        company: '',
        phone: '',
        phone2: '',
        email: '',
        location: '',
        tags: '',
        notes: '',
        favourite: false,
      };
  const input = (key, attributes) => recordInput(contact, key, attributes);
  const favourite = h('input', { type: 'checkbox', checked: Boolean(contact.favourite) });
  favourite.addEventListener('change', () => (contact.favourite = favourite.checked));

  const remove = async () => {
    const sure = await confirmBox(
      t('Remove contact'),
      t('Remove “{x}”? It is kept in the archive.', { x: contact.name }),
      t('Remove'),
    );
    if (!sure) return false;
    await api.call('contacts:remove', { id: contact.id });
    return true;
  };
  modal({
    title: original ? t('Edit contact') : t('New contact'),
    wide: true,
    body: [
      field(t('Full name'), input('name')),
      grid2(
        field(
          t('Designation / title'),
          input('designation', { placeholder: t('e.g. Director, city health service') }),
        ),
        field(t('Company / organisation'), input('company')),
      ),
      grid2(
        field(t('Location'), input('location')),
        field(t('Email'), input('email', { type: 'email' })),
      ),
      grid2(
        field(t('Phone'), input('phone', { type: 'tel' })),
        field(t('Other phone'), input('phone2', { type: 'tel' })),
      ),
      field(t('Tags'), input('tags', { placeholder: t('e.g. health, regular guest, pastor') })),
      field(t('Notes'), recordTextArea(contact, 'notes', 3)),
      h('label', { class: 'row' }, favourite, t('Regular guest (shown first)')),
    ],
    actions: [
      original && { label: t('Remove'), kind: 'danger', onClick: remove },
      cancelAction(),
      {
        label: t('Save'),
        kind: 'primary',
        onClick: async () => {
          await api.call('contacts:save', { contact });
          toast(t('Saved'), 'ok');
        },
      },
    ].filter(Boolean),
  });
}
