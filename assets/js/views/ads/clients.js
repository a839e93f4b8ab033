// The clients tab and the client editor.
import { api } from '../../api.js';
import { plural, t } from '../../i18n.js';
import {
  button,
  cancelAction,
  dotted,
  empty,
  field,
  grid2,
  h,
  iconButton,
  modal,
  textInput,
  toast,
} from '../../ui.js';
import { report } from './campaigns.js';

export function renderClients(view) {
  const { data } = view;
  const add = button(t('Add client'), () => editClient(view, null), {
    kind: 'primary',
    icon: 'plus',
  });
  const clientCard = (client) => {
    const count = data.campaigns.filter((campaign) => campaign.clientId === client.id).length;
    return h(
      'div',
      { class: 'card ads-client' },
      h(
        'div',
        { class: 'row' },
        h('b', { class: 'grow ell' }, client.name),
        iconButton('edit', t('Edit'), () => editClient(view, client)),
      ),
      h(
        'span',
        { class: 'small muted ell' },
        dotted(client.contact, client.phone, client.email) || '—',
      ),
      h('span', { class: 'small dim' }, plural(count, '{n} campaign', '{n} campaigns')),
      h(
        'div',
        { class: 'row' },
        button(t('Schedule'), () => report(client, false, true), { kind: 'sm', icon: 'cal' }),
        button(t('Proof'), () => report(client, true, true), { kind: 'sm', icon: 'print' }),
      ),
    );
  };
  return h(
    'div',
    { class: 'col' },
    h('div', { class: 'row' }, add),
    data.clients.length
      ? h('div', { class: 'cgrid' }, data.clients.map(clientCard))
      : empty(t('No clients yet.')),
  );
}

export function editClient(view, client) {
  const copy = client ? { ...client } : { name: '', contact: '', phone: '', email: '', notes: '' };
  const set = (key) => (value) => (copy[key] = value);
  const notes = h('textarea', { rows: 2, value: copy.notes ?? '' });
  notes.addEventListener('input', () => (copy.notes = notes.value));

  // A refusal is toasted and leaves the editor open.
  const send = async (method, params, okText) => {
    try {
      await api.call(method, params);
    } catch ({ message }) {
      toast(message, 'error');
      return false;
    }
    if (okText) toast(okText, 'ok');
    view.load();
    return true;
  };

  modal({
    title: client ? t('Edit client') : t('Add client'),
    body: h(
      'div',
      { class: 'col' },
      field(
        t('Business name'),
        textInput(copy.name, set('name'), { placeholder: t('e.g. Corner Market') }),
      ),
      field(t('Contact person'), textInput(copy.contact, set('contact'))),
      grid2(
        field(t('Phone'), textInput(copy.phone, set('phone'), { type: 'tel' })),
        field(t('Email'), textInput(copy.email, set('email'), { type: 'email' })),
      ),
      field(t('Notes'), notes),
    ),
    actions: [
      client && {
        label: t('Remove'),
        kind: 'danger',
        onClick: () => send('ads:removeClient', { id: copy.id }),
      },
      cancelAction(),
      {
        label: t('Save'),
        kind: 'primary',
        onClick: () => send('ads:saveClient', { client: copy }, t('Saved')),
      },
    ].filter(Boolean),
  });
}
