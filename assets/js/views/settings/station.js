// The settings cards of the station and its automation: language, identity, transitions, level
// matching and the Auto-DJ rotation. Each takes its working copy from the settings of this drawing.
import { api } from '../../api.js';
import { LANGS, loadLang, t } from '../../i18n.js';
import {
  boundedInput,
  button,
  card,
  cut,
  field,
  grid2,
  h,
  icon,
  iconButton,
  numberInput,
  sel,
  sw,
  textInput,
  toast,
  wholeInput,
} from '../../ui.js';

const RELOAD_DELAY_MS = 600;
const STATION_NAME_CHARS = 80;
const TAGLINE_CHARS = 120;

/**
 * Keeps `patch` in the page's settings and sends it to the studio. Resolves to whether the studio
 * took it; a refusal is shown, and the page's settings keep the value.
 */
async function saveUser(app, patch) {
  Object.assign(app.state.settings, patch);
  try {
    return (await api.call('settings:saveUser', patch)) === true;
  } catch ({ message }) {
    toast(message, 'error');
    return false;
  }
}

const title = (iconName, text) => (iconName ? [icon(iconName), text] : text);

/** A number kept within the limits of its field: a figure typed past them plays out on air. */
const numberField = (label, value, onChange, limits) =>
  field(label, boundedInput(value, onChange, limits));
/** Level matching sends what is typed: its fields' limits are a guide, and the studio stores it. */
const guideField = (label, value, onChange, limits) =>
  field(label, numberInput(value, onChange, limits));
const countField = (label, value, onChange, max) =>
  field(label, wholeInput(value, onChange, { min: 0, max }));

export function languageCard({ app }) {
  const before = app.state.settings.language || 'en';
  const choose = async (code) => {
    if (!(await saveUser(app, { language: code }))) {
      // The studio kept its language: so does this page.
      app.state.settings.language = before;
      select.value = before;
      return;
    }
    await loadLang(code);
    toast(t('Language changed — reloading'), 'ok');
    setTimeout(() => location.reload(), RELOAD_DELAY_MS);
  };
  const select = sel(before, LANGS, choose, { 'aria-label': t('Interface language') });
  return card(
    title('globe', t('Language')),
    field(t('Interface language'), select),
    h(
      'p',
      { class: 'tiny dim' },
      t('Each computer can choose its own language; the studio remembers the last choice.'),
    ),
  );
}

export function stationCard({ app }) {
  const { settings } = app.state;
  const name = textInput(settings.stationName ?? '', null, { maxlength: 200 });
  const tagline = textInput(settings.tagline ?? '', null, {
    placeholder: t('e.g. Your gospel companion, 24/7'),
    maxlength: 300,
  });
  const save = async () => {
    const texts = { stationName: name.value, tagline: tagline.value };
    const sent = {
      stationName: cut(texts.stationName, STATION_NAME_CHARS),
      tagline: cut(texts.tagline, TAGLINE_CHARS),
    };
    if ((await api.do('settings:save', sent, t('Saved'))) !== undefined) {
      Object.assign(settings, texts);
    }
  };
  return card(
    t('Station'),
    field(
      t('Station name'),
      name,
      t('Shown to listeners, on video platforms and on the program guide'),
    ),
    field(t('Tagline'), tagline),
    button(t('Save'), save, { kind: 'primary sm', icon: 'save' }),
    sw(
      settings.autoResume !== false,
      (on) => saveUser(app, { autoResume: on }),
      t('After a crash or power cut, resume automatically by the clock'),
    ),
  );
}

export function transitionsCard({ app }) {
  const cf = { ...app.state.settings.crossfade };
  const set = (key) => (value) => {
    cf[key] = value;
    saveUser(app, { crossfade: { ...cf } });
  };
  return card(
    t('Transitions'),
    grid2(
      numberField(t('Song crossfade (s)'), cf.seconds, set('seconds'), {
        step: 0.5,
        min: 0,
        max: 15,
      }),
      numberField(t('Jingle overlap (s)'), cf.jingleOverlap, set('jingleOverlap'), {
        step: 0.1,
        min: 0,
        max: 3,
      }),
      numberField(t('Stop fade (s)'), cf.stopFade, set('stopFade'), { step: 0.1, min: 0, max: 10 }),
    ),
    sw(cf.fadeInNext, set('fadeInNext'), t('Fade in next song')),
  );
}

export function levelCard({ app }) {
  const nz = { ...app.state.settings.normalize };
  const set = (key) => (value) => {
    nz[key] = value;
    saveUser(app, { normalize: { ...nz } });
  };
  return card(
    t('Level matching'),
    sw(nz.on, set('on'), t('Match every song to the same loudness')),
    h(
      'div',
      { class: 'grid3' },
      guideField(t('Target (LUFS)'), nz.target, set('target'), { step: 1, min: -30, max: -8 }),
      guideField(t('Max boost (dB)'), nz.maxBoost, set('maxBoost'), { step: 1, min: 0, max: 12 }),
      guideField(t('Max cut (dB)'), nz.maxCut, set('maxCut'), { step: 1, min: 0, max: 24 }),
    ),
    h(
      'p',
      { class: 'tiny dim' },
      t('Boost is capped so quiet files are never pushed into distortion.'),
    ),
  );
}

/** Gives { element, follow }: `follow` takes the Auto-DJ flag of a studio snapshot. */
export function autoDjCard({ app }) {
  const stored = app.state.settings.autoDj ?? {};
  const dj = { ...stored, rotation: (stored.rotation ?? []).map((step) => ({ ...step })) };
  const categories = app.categories;
  const copy = () => ({ ...dj, rotation: dj.rotation.map((step) => ({ ...step })) });
  // The flag is also switched from the studio screen and by the schedule, so only its own switch
  // sends it: a change to the rotation never brings back the flag this card was drawn with.
  const save = (key) => {
    const sent = copy();
    if (key !== 'enabled') delete sent.enabled;
    return saveUser(app, { autoDj: sent });
  };
  const set = (key) => (value) => {
    dj[key] = value;
    save(key);
  };

  const steps = h('div', { class: 'rotation' });
  const drawSteps = () => {
    if (dj.rotation.length === 0) {
      steps.replaceChildren(
        h('p', { class: 'small dim' }, t('Empty — Auto-DJ cycles through all music categories.')),
      );
      return;
    }
    steps.replaceChildren(...dj.rotation.map(stepRow));
  };
  const change = () => {
    drawSteps();
    save();
  };
  const stepRow = (step, index) => {
    const names = categories.includes(step.category) ? categories : [step.category, ...categories];
    const choose = (category) => {
      step.category = category;
      save();
    };
    const moveUp = () => {
      dj.rotation.splice(index - 1, 2, dj.rotation[index], dj.rotation[index - 1]);
      change();
    };
    const remove = () => {
      dj.rotation.splice(index, 1);
      change();
    };
    return h(
      'div',
      { class: 'rot-step' },
      h('span', { class: 'kbd' }, String(index + 1)),
      sel(step.category, names, choose, { 'aria-label': t('Category'), class: 'grow' }),
      index > 0 ? iconButton('up', t('Move up'), moveUp) : h('span', { class: 'rot-gap' }),
      iconButton('x', t('Remove'), remove),
    );
  };
  const addStep = () => {
    if (categories.length === 0) {
      toast(t('Add media folders first'), 'warn');
      return;
    }
    dj.rotation.push({ category: categories[0] });
    change();
  };
  drawSteps();

  const enabled = sw(
    dj.enabled,
    set('enabled'),
    t('Keep the station on air with music when the rundown runs out'),
  );
  const box = enabled.querySelector('input');
  const jingles = [['', t('Any jingle')], ...categories];
  const element = card(
    t('Auto-DJ rotation'),
    enabled,
    h('div', { class: 'mlabel' }, t('Category clock (played in order, then repeats)')),
    steps,
    button(t('Add category step'), addStep, { kind: 'sm', icon: 'plus' }),
    grid2(
      countField(t('Jingle every N songs'), dj.jingleEvery, set('jingleEvery'), 20),
      field(t('Jingle category'), sel(dj.jingleCategory ?? '', jingles, set('jingleCategory'))),
      countField(t('Artist separation (songs)'), dj.artistSeparation, set('artistSeparation'), 20),
      countField(
        t('Song repeat gap (minutes)'),
        dj.trackSeparationMin,
        set('trackSeparationMin'),
        10080,
      ),
    ),
  );
  const follow = (on) => {
    if (typeof on !== 'boolean' || on === dj.enabled) return;
    dj.enabled = on;
    box.checked = on;
    if (app.state.settings.autoDj) app.state.settings.autoDj.enabled = on;
  };
  return { element, follow };
}
