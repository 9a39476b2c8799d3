// One server's timeline for a chosen window: a preview of its first rows and the whole of it as
// CSV or JSON. The pickers hold the browser's local time; the panel gets epoch seconds.
'use strict';

(() => {
  const name = decodeURIComponent(location.pathname.replace(/^\/server\//, '')
                                                    .replace(/\/incident$/, ''));
  const base = 'servers/' + encodeURIComponent(name) + '/incident';
  const previewRows = 200;
  const longestWindow = 31 * 86400;
  const fromInput = dom.byId('incident-from');
  const toInput = dom.byId('incident-to');
  let asked = 0;

  const sourceColours = {activity: 'text-bg-primary', console: 'text-bg-dark',
                         action: 'text-bg-warning'};

  function pad(number) { return String(number).padStart(2, '0'); }

  // The value a datetime-local field shows for an epoch second, in local time.
  function pickerValue(epochSeconds) {
    const d = new Date(epochSeconds * 1000);
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}` +
           `T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  }

  // A datetime-local value ("2026-12-13T20:36", perhaps with seconds) read as local time.
  function pickerSeconds(value) {
    const parts = /^(\d{4,})-(\d\d)-(\d\d)T(\d\d):(\d\d)(?::(\d\d))?/.exec(value || '');
    if (!parts) return null;
    const [year, month, day, hour, minute, second] = parts.slice(1).map((p) => Number(p || 0));
    return Math.floor(new Date(year, month - 1, day, hour, minute, second).getTime() / 1000);
  }

  // {from, to} in epoch seconds, or {problem} when the window cannot be asked for.
  function chosenWindow() {
    const from = pickerSeconds(fromInput.value);
    const to = pickerSeconds(toInput.value);
    if (from === null || to === null) return {problem: 'Choose both times.'};
    if (to <= from) return {problem: 'The end must come after the start.'};
    if (to - from > longestWindow) return {problem: 'At most 31 days at a time.'};
    return {from, to};
  }

  function setLinks(chosen) {
    for (const format of ['csv', 'json']) {
      const link = dom.byId(`incident-${format}`);
      if (chosen.problem) {
        link.removeAttribute('href');
        link.classList.add('disabled');
        link.setAttribute('aria-disabled', 'true');
      } else {
        link.href = `/api/v1/${base}?from=${chosen.from}&to=${chosen.to}&format=${format}` +
                    '&download=1';
        link.classList.remove('disabled');
        link.removeAttribute('aria-disabled');
      }
    }
  }

  function textCell(event) {
    return dom.el('td', {class: 'text-break incident-text'},
      event.target ? dom.el('span', {class: 'fw-semibold'}, people.visible(event.target), ' ') : null,
      people.visible(event.text),
      event.result ? dom.el('span', {class: 'text-body-secondary'},
                            ' — ', people.visible(event.result)) : null);
  }

  function row(event) {
    return dom.el('tr', {dataset: {source: event.source || ''}},
      dom.el('td', {class: 'text-nowrap small'}, people.momentText(event.at)),
      dom.el('td', {}, dom.el('span', {class: `badge ${sourceColours[event.source] ||
                                                       'text-bg-secondary'}`}, event.source)),
      dom.el('td', {class: 'small'}, event.kind || ''),
      dom.el('td', {class: 'small'}, event.user || ''),
      textCell(event));
  }

  async function preview() {
    const chosen = chosenWindow();
    setLinks(chosen);
    const summary = dom.byId('incident-summary');
    if (chosen.problem) {
      dom.setText(summary, chosen.problem);
      summary.className = 'small mb-2 text-danger';
      return;
    }
    history.replaceState(null, '', `?from=${chosen.from}&to=${chosen.to}`);
    const mine = ++asked;
    const answer = await api.get(`${base}?from=${chosen.from}&to=${chosen.to}` +
                                 `&format=json&limit=${previewRows}`);
    if (mine !== asked || !answer.ok) return;
    const events = answer.data.events || [];
    const body = dom.clear(dom.byId('incident-body'));
    for (const event of events.slice(0, previewRows)) body.appendChild(row(event));
    summary.className = 'small mb-2 text-body-secondary';
    if (events.length > previewRows || answer.data.truncated) {
      dom.setText(summary, `The first ${previewRows} events are shown; the downloads hold the rest.`);
    } else if (events.length === 0) {
      dom.setText(summary, 'Nothing was recorded in this window.');
    } else {
      dom.setText(summary, events.length === 1 ? '1 event.' : `${events.length} events.`);
    }
  }

  function startWindow() {
    const query = new URLSearchParams(location.search);
    const from = Number(query.get('from'));
    const to = Number(query.get('to'));
    if (from > 0 && to > from) return {from, to};
    // The last hour, to the end of the current minute.
    const end = Math.ceil(Date.now() / 60000) * 60;
    return {from: end - 3600, to: end};
  }

  dom.byId('incident-form').addEventListener('submit', (event) => {
    event.preventDefault();
    preview();
  });
  for (const input of [fromInput, toInput]) {
    input.addEventListener('change', () => setLinks(chosenWindow()));
  }

  panel.start(() => {
    document.title = `Incident export · ${name} · zevpanel`;
    const server = dom.byId('incident-server');
    dom.setText(server, name);
    server.href = people.serverHref(name);
    const chosen = startWindow();
    fromInput.value = pickerValue(chosen.from);
    toInput.value = pickerValue(chosen.to);
    return preview();
  });
})();
