// The action log, newest first, a page at a time.
'use strict';

(() => {
  const pageSize = 50;
  let oldest = null;  // id of the last row shown

  async function load(before) {
    const query = `actions?limit=${pageSize}` + (before ? `&before=${before}` : '');
    const answer = await api.get(query);
    if (!answer.ok) return;
    const actions = answer.data.actions || [];
    const body = dom.clear(dom.byId('actions-body'));
    for (const action of actions) {
      body.appendChild(dom.el('tr', {dataset: {action: action.id}},
        dom.el('td', {class: 'text-nowrap small'}, dom.dateTime(action.at)),
        dom.el('td', {}, action.user || '—'),
        dom.el('td', {}, action.server || '—'),
        dom.el('td', {}, action.action),
        dom.el('td', {class: 'text-break'}, action.target || ''),
        dom.el('td', {class: 'text-break'}, action.detail || ''),
        dom.el('td', {class: 'text-break'}, action.result || '')));
    }
    oldest = actions.length ? actions[actions.length - 1].id : null;
    dom.show(dom.byId('actions-empty'), actions.length === 0);
    dom.byId('actions-older').disabled = actions.length < pageSize;
    dom.byId('actions-newest').disabled = !before;
  }

  dom.byId('actions-newest').addEventListener('click', () => load(null));
  dom.byId('actions-older').addEventListener('click', () => { if (oldest) load(oldest); });

  panel.start(() => load(null));
})();
