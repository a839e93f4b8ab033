// Client reports: the advance schedule and the proof of broadcast of a period, shown here,
// printable as a document and exported as CSV.
import { api } from '../../api.js';
import { exportCsv } from '../../app/export-csv.js';
import { plural, t } from '../../i18n.js';
import {
  button,
  card,
  field,
  fill,
  fmt,
  grid4,
  h,
  pill,
  row,
  sel,
  spacer,
  table,
  toast,
} from '../../ui.js';
import { docUrl, openDoc, plusDays, today } from './shared.js';

const SHOWN_ROWS = 2000;

function csv(query, proof) {
  const name = `${proof ? 'ProofOfBroadcast' : 'AdSchedule'}_${query.from}_${query.to}.csv`;
  return exportCsv(docUrl(query, proof, 'csv'), name);
}

export function renderReports(view) {
  const { data } = view;
  const query = {
    clientId: data.clients[0]?.id ?? '',
    campaignId: '',
    from: today(),
    to: plusDays(today(), 6),
  };
  const result = h('div', { class: 'col ads-result' });
  const campaignSlot = h('div');
  const drawCampaigns = () => {
    const own = data.campaigns.filter((campaign) => campaign.clientId === query.clientId);
    const options = [
      ['', t('All campaigns of this client')],
      ...own.map((campaign) => [campaign.id, campaign.name || t('(no name)')]),
    ];
    fill(
      campaignSlot,
      field(
        t('Campaign'),
        sel(query.campaignId, options, (id) => (query.campaignId = id)),
      ),
    );
  };
  drawCampaigns();
  const clients = data.clients.map((client) => [client.id, client.name]);
  const dateField = (label, key) => {
    const input = h('input', { type: 'date', value: query[key] });
    input.addEventListener('change', () => input.value && (query[key] = input.value));
    return field(label, input);
  };

  async function show(proof) {
    const method = proof ? 'ads:aired' : 'ads:planned';
    let rows = [];
    try {
      rows = await api.call(method, { ...query });
    } catch ({ message }) {
      toast(message, 'error');
    }
    if (!Array.isArray(rows)) rows = [];
    const shown = { ...query };
    const aired = rows.filter((each) => each.status === 'aired').length;
    const counts = proof
      ? t('{a} aired · {b} missed', { a: aired, b: rows.length - aired })
      : plural(rows.length, '{n} spot booked', '{n} spots booked');
    const headings = proof
      ? ['Date', 'Aired at', 'Break', 'Spot', 'Campaign', 'Length', 'Status']
      : ['Date', 'Break', 'Spot', 'Campaign', 'Length'];
    const cells = (each) =>
      [
        h('td', { class: 'n' }, `${t(each.day ?? '')} ${each.date ?? ''}`),
        h('td', { class: 'n' }, each.time ?? ''),
        proof && h('td', { class: 'n muted' }, each.scheduled ?? ''),
        each.title ?? '',
        each.campaign ?? '',
        h('td', { class: 'n' }, fmt(each.dur)),
        proof &&
          pill(
            each.status === 'aired' ? 'live' : 'error',
            t(each.status === 'aired' ? 'Aired' : 'Missed'),
          ),
      ].filter((cell) => cell !== false);
    fill(
      result,
      row(
        h('b', { class: 'ads-count' }, counts),
        spacer(),
        button(t('Print / Save as PDF'), () => openDoc(shown, proof), {
          kind: 'sm',
          icon: 'print',
        }),
        button(t('Export to Excel (CSV)'), () => csv(shown, proof), {
          kind: 'sm',
          icon: 'download',
        }),
      ),
      h(
        'div',
        { class: 'card flush ads-rows' },
        table(
          headings.map((x) => t(x)),
          rows.slice(0, SHOWN_ROWS).map(cells),
        ),
      ),
    );
  }

  return h(
    'div',
    { class: 'col' },
    card(
      null,
      grid4(
        field(
          t('Client'),
          sel(query.clientId, clients, (id) => {
            query.clientId = id;
            query.campaignId = '';
            drawCampaigns();
          }),
        ),
        campaignSlot,
        dateField(t('From'), 'from'),
        dateField(t('To'), 'to'),
      ),
      h(
        'div',
        { class: 'row wrap' },
        button(t('Advance schedule (send before airing)'), () => show(false), {
          kind: 'primary',
          icon: 'cal',
        }),
        button(t('Proof of broadcast (what actually aired)'), () => show(true), { icon: 'print' }),
      ),
    ),
    result,
  );
}
