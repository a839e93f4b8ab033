// The campaigns tab and the campaign editor.
import { api } from '../../api.js';
import { cueButton } from '../../app/prelisten.js';
import { t } from '../../i18n.js';
import {
  banner,
  button,
  cancelAction,
  choices,
  codeTag,
  confirmBox,
  empty,
  field,
  fmt,
  grid3,
  h,
  iconButton,
  modal,
  pill,
  sel,
  sw,
  table,
  textInput,
  toast,
  wholeInput,
} from '../../ui.js';
import { bookedPlays } from './booking.js';
import { editClient } from './clients.js';
import { ALL_DAYS, WEEKDAYS, openDoc, plusDays, today, weekdayChips } from './shared.js';

function status(campaign) {
  const now = today();
  if (!campaign.active) return ['connecting', t('Paused')];
  if (campaign.end < now) return ['connecting', t('Finished')];
  if (campaign.start > now) return ['connecting', t('Booked')];
  return ['live', t('Running')];
}

const daysText = (days = []) =>
  days.length === 7 ? t('Every day') : days.map((day) => t(WEEKDAYS[day] ?? '')).join(' ');

function playsText(campaign) {
  if (campaign.mode === 'times') {
    return `${(campaign.times ?? []).join(', ')}${campaign.exact ? ` · ${t('exact')}` : ''}`;
  }
  return t('{n} a day, {a}–{b}', { n: campaign.perDay, a: campaign.from, b: campaign.to });
}

/** The report of one campaign, or of one client when `item` is a client card. */
export function report(item, proof, isClient = false) {
  const now = today();
  const query = {
    clientId: isClient ? item.id : item.clientId,
    campaignId: isClient ? '' : item.id,
  };
  if (proof) {
    query.from = item.start && item.start < now ? item.start : plusDays(now, -7);
    query.to = now;
  } else {
    query.from = item.start && item.start > now ? item.start : now;
    query.to = item.end || plusDays(now, 30);
  }
  openDoc(query, proof);
}

export function renderCampaigns(view) {
  const { app, data } = view;
  const campaigns = [...data.campaigns].sort(
    (a, b) => Number(b.active) - Number(a.active) || String(a.end).localeCompare(String(b.end)),
  );
  if (!campaigns.length) {
    return empty(
      t('No campaigns yet'),
      t('Add the client, then create a campaign with their spot and when it should play.'),
      button(t('New campaign'), () => view.editCampaign(null), { kind: 'primary', icon: 'plus' }),
    );
  }
  const rows = campaigns.map((campaign) => {
    const [state, label] = status(campaign);
    const spots = (campaign.spots ?? []).map((id) => app.track(id)?.title ?? '?').join(', ');
    return [
      h(
        'td',
        null,
        h('b', null, campaign.name || t('(no name)')),
        campaign.orderRef && h('div', { class: 'small muted' }, campaign.orderRef),
      ),
      view.clientName(campaign.clientId),
      h(
        'td',
        { class: 'n' },
        `${campaign.start} → ${campaign.end}`,
        h('div', { class: 'small muted' }, daysText(campaign.days)),
      ),
      h('td', { class: 'n' }, playsText(campaign)),
      h('td', { class: 'ads-spots' }, h('span', { class: 'ell' }, spots)),
      h('td', null, pill(state, label)),
      h(
        'td',
        { class: 'end' },
        button(t('Schedule'), () => report(campaign, false), {
          kind: 'sm ghost',
          icon: 'cal',
          title: t('Schedule'),
        }),
        button(t('Proof'), () => report(campaign, true), {
          kind: 'sm ghost',
          icon: 'print',
          title: t('Proof'),
        }),
        iconButton('edit', t('Edit'), () => view.editCampaign(campaign)),
      ),
    ];
  });
  const headings = ['Campaign', 'Client', 'Dates', 'Plays', 'Spots', 'Status'].map((x) => t(x));
  const grid = table([...headings, ''], rows);
  grid.classList.add('ads-campaigns');
  [...grid.tBodies[0].rows].forEach((row, i) =>
    row.addEventListener('dblclick', () => view.editCampaign(campaigns[i])),
  );
  return h('div', { class: 'card flush ads-table' }, grid);
}

function blankCampaign(clients) {
  const start = today();
  return {
    name: '',
    orderRef: '',
    notes: '',
    clientId: clients[0]?.id ?? '',
    spots: [],
    times: [],
    rotation: 'order',
    start,
    end: plusDays(start, 29),
    days: [...ALL_DAYS],
    mode: 'perDay',
    perDay: 4,
    from: '06:00',
    to: '22:00',
    exact: false,
    priority: 5,
    active: true,
  };
}

export function editCampaign(view, campaign) {
  const { app, data } = view;
  if (!data.clients.length) {
    toast(t('Add the client first'), 'warn');
    view.show('clients');
    editClient(view, null);
    return;
  }
  const copy = campaign ? structuredClone(campaign) : blankCampaign(data.clients);
  for (const key of ['spots', 'times', 'days']) if (!Array.isArray(copy[key])) copy[key] = [];
  const set = (key) => (value) => {
    copy[key] = value;
    preview();
  };

  const previewLine = h('span');
  const preview = () =>
    previewLine.replaceChildren(t('{a} days on air × {b} = {c} plays booked', bookedPlays(copy)));

  // Spots
  const spotList = h('div', { class: 'col ads-spotlist' });
  const library = view.spotsLib();
  const drawSpots = () => {
    spotList.replaceChildren(
      ...copy.spots.map((id) => {
        const track = app.track(id);
        return h(
          'div',
          { class: 'chiprow' },
          codeTag(track?.code) ?? h('span', { class: 'code' }, '?'),
          h('span', { class: 'grow ell' }, track?.title ?? t('(missing file)')),
          h('span', { class: 'num dim' }, fmt(track?.duration)),
          track && cueButton(app, track),
          iconButton('x', t('Remove'), () => {
            copy.spots = copy.spots.filter((each) => each !== id);
            drawSpots();
          }),
        );
      }),
      spotPicker(),
    );
    app.syncCue();
  };
  const spotPicker = () => {
    const options = [
      ['', t('+ Add a spot from the library…')],
      ...library.map((track) => [
        track.id,
        `${track.code ?? ''} · ${track.title ?? ''} (${fmt(track.duration)})`,
      ]),
    ];
    return sel(
      '',
      options,
      (id) => {
        if (id && !copy.spots.includes(id)) copy.spots.push(id);
        drawSpots();
      },
      { 'aria-label': t('+ Add a spot from the library…') },
    );
  };
  drawSpots();

  // When it plays
  const plays = h('div', { class: 'col' });
  const drawPlays = () => {
    preview();
    if (copy.mode !== 'times') {
      plays.replaceChildren(
        grid3(
          field(t('Plays per day'), wholeInput(copy.perDay, set('perDay'), { min: 1, max: 96 })),
          field(t('From'), timeInput(copy.from, set('from'))),
          field(t('Until'), timeInput(copy.to, set('to'))),
        ),
      );
      return;
    }
    const adder = h('input', { type: 'time', 'aria-label': t('Air times') });
    adder.addEventListener('change', () => {
      const time = adder.value.slice(0, 5);
      if (time && !copy.times.includes(time)) copy.times = [...copy.times, time].sort();
      drawPlays();
    });
    plays.replaceChildren(
      field(
        t('Air times'),
        h(
          'div',
          { class: 'chips ads-times' },
          copy.times.map((time) =>
            h(
              'span',
              { class: 'chip on' },
              time,
              h(
                'button',
                {
                  type: 'button',
                  'aria-label': t('Remove'),
                  title: t('Remove'),
                  onclick: () => {
                    copy.times = copy.times.filter((each) => each !== time);
                    drawPlays();
                  },
                },
                '×',
              ),
            ),
          ),
          h('span', { class: 'ads-adder' }, adder),
        ),
      ),
      sw(
        copy.exact,
        set('exact'),
        t('Play at exactly these times (fades the song that is playing)'),
      ),
    );
  };
  const modeSwitch = choices(
    copy.mode,
    [
      ['perDay', t('Plays per day')],
      ['times', t('Exact times')],
    ],
    (mode) => {
      copy.mode = mode;
      modeSwitch.setValue(mode);
      drawPlays();
    },
  );
  drawPlays();

  const dateInput = (key) => {
    const input = h('input', { type: 'date', value: copy[key] });
    input.addEventListener('change', () => set(key)(input.value));
    return input;
  };
  const notes = h('textarea', { rows: 2, value: copy.notes ?? '' });
  notes.addEventListener('input', () => (copy.notes = notes.value));
  const clients = data.clients.map((client) => [client.id, client.name]);
  const rotations = [
    ['order', t('In order')],
    ['random', t('Random')],
  ];

  const body = h(
    'div',
    { class: 'col ads-editor' },
    h(
      'div',
      { class: 'grid2' },
      field(t('Client'), sel(copy.clientId, clients, set('clientId'))),
      field(
        t('Campaign name'),
        textInput(copy.name, set('name'), { placeholder: t('e.g. Christmas promo') }),
      ),
    ),
    field(
      t('Spots (audio)'),
      spotList,
      t('With several spots, they rotate in order or at random.'),
    ),
    grid3(
      field(t('Rotation'), sel(copy.rotation, rotations, set('rotation'))),
      field(t('Starts'), dateInput('start')),
      field(t('Ends'), dateInput('end')),
    ),
    field(t('Days'), weekdayChips(copy.days, preview)),
    modeSwitch,
    plays,
    banner('info', 'cal', previewLine),
    grid3(
      field(
        t('Priority (1 = first in break)'),
        wholeInput(copy.priority, set('priority'), { min: 1, max: 9 }),
      ),
      field(t('Order / invoice ref.'), textInput(copy.orderRef, set('orderRef'))),
      field(t('Status'), sw(copy.active, set('active'), t('Active'))),
    ),
    field(t('Notes'), notes),
  );

  async function save() {
    try {
      await api.call('ads:saveCampaign', { campaign: copy });
    } catch ({ message }) {
      toast(message, 'error');
      return false;
    }
    toast(t('Campaign saved'), 'ok');
    view.tab = 'campaigns';
    view.load();
    return true;
  }

  async function remove() {
    const text = t(
      'Remove “{x}”? It is kept in the archive and its proof of broadcast stays in the logs.',
      { x: copy.name },
    );
    if (!(await confirmBox(t('Remove campaign'), text, t('Remove')))) return false;
    if (
      (await api.do('ads:removeCampaign', { id: copy.id }, t('Campaign removed'))) === undefined
    ) {
      return false;
    }
    view.load();
    return true;
  }

  modal({
    title: campaign ? t('Edit campaign') : t('New campaign'),
    wide: true,
    body,
    onClose: () => app.cueStop(),
    actions: [
      campaign && { label: t('Remove'), kind: 'danger', onClick: remove },
      cancelAction(),
      { label: t('Save campaign'), kind: 'primary', onClick: save },
    ].filter(Boolean),
  });
  app.syncCue();
}

function timeInput(value, onChange) {
  const input = h('input', { type: 'time', value });
  input.addEventListener('change', () => onChange(input.value.slice(0, 5)));
  return input;
}
