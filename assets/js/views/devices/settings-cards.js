// The RDS encoder and talk-over cards of the devices screen.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import {
  boundedInput,
  button,
  card,
  field,
  grid3,
  h,
  note,
  sel,
  sw,
  textInput,
  wholeInput,
} from '../../ui.js';

const RDS_DEFAULTS = {
  enabled: false,
  protocol: 'tcp',
  host: '',
  port: 0,
  template: 'RT={artist} - {title}\\r\\n',
  templateOther: 'RT={station} - {show}\\r\\n',
};

export function rdsCard(app) {
  const copy = { ...RDS_DEFAULTS, ...(app.state.settings?.rds ?? {}) };
  const set = (key) => async (value) => {
    copy[key] = value;
    const stored = await api.do('settings:rds', copy, t('Saved'));
    if (stored) app.state.settings.rds = stored;
  };
  return card(
    null,
    note(
      t(
        'For FM: set the main output to “Transmitter / console feed”, pick the “FM Transmitter (50 µs)” sound in Sound Lab (75 µs in the Americas), and connect the card’s output to the transmitter or its audio processor. Song titles can be sent to the RDS encoder below.',
      ),
    ),
    sw(copy.enabled, set('enabled'), t('Send song titles to the RDS encoder')),
    grid3(
      field(
        t('Protocol'),
        sel(
          copy.protocol,
          [
            ['tcp', t('TCP')],
            ['udp', t('UDP')],
          ],
          set('protocol'),
        ),
      ),
      field(
        t('Encoder address'),
        textInput(copy.host, set('host'), { placeholder: '192.168.1.50' }),
      ),
      field(t('Port'), wholeInput(copy.port, set('port'), { min: 1, max: 65535 })),
    ),
    field(
      t('Text for songs'),
      textInput(copy.template, set('template')),
      t(
        'Fields: {artist} {title} {show} {station} {code}. Use the command your encoder expects (e.g. RT=, DPS=, TEXT=); \\r\\n ends the line.',
      ),
    ),
    field(t('Text for jingles and adverts'), textInput(copy.templateOther, set('templateOther'))),
    h(
      'div',
      null,
      button(
        t('Send a test'),
        () => api.do('settings:rdsTest', {}, t('Sent — check the encoder')),
        { kind: 'ghost sm' },
      ),
    ),
  );
}

export function talkoverCard(app) {
  const duck = app.s.mix?.duck ?? {};
  const set = (key) => (value) => api.do('mix:set', { duck: { [key]: value } });
  const modes = [
    ['voice', t('Voice auto — dips only while someone is actually speaking')],
    ['mic', t('Mic open — dips whenever a mic is ON AIR')],
    ['manual', t('Manual — presenter rides the music fader')],
  ];
  return card(
    null,
    field(t('Mode'), sel(duck.mode, modes, set('mode'))),
    grid3(
      field(
        t('Dip depth (dB)'),
        boundedInput(duck.depth, set('depth'), { step: 1, min: -40, max: 0 }),
      ),
      field(
        t('Dip speed (s)'),
        boundedInput(duck.attack, set('attack'), { step: 0.05, min: 0.02, max: 3 }),
      ),
      field(
        t('Return speed (s)'),
        boundedInput(duck.release, set('release'), { step: 0.1, min: 0.1, max: 6 }),
      ),
    ),
  );
}
