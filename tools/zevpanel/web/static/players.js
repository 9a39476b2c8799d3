// The player search: as one types (after a short pause) and on submit. The query is kept in
// the address bar (?q=) so a search can be linked and survives a reload.
'use strict';

(() => {
  const pageSize = 50;
  const maxLimit = 200;
  const input = dom.byId('players-q');
  let query = '';
  let limit = pageSize;
  let asked = 0;  // the newest search sent: a slower, older answer is not shown over it
  let timer = null;

  function row(player) {
    return dom.el('tr', {dataset: {player: player.id}},
      dom.el('td', {class: 'record-nick'}, people.playerLink(player.id, player.nick)),
      dom.el('td', {class: 'font-monospace small'}, player.lastAddress || '—'),
      dom.el('td', {class: 'small'}, dom.dateTime(player.lastSeen) || '—'),
      dom.el('td', {class: 'text-end'}, dom.duration(player.playSeconds || 0)),
      dom.el('td', {class: 'text-end'}, player.sessions ?? 0),
      dom.el('td', {class: 'online-cell'}, people.onlineBadges(player.online)));
  }

  async function search() {
    const mine = ++asked;
    const parameters = new URLSearchParams();
    if (query) parameters.set('q', query);
    parameters.set('limit', String(limit));
    const answer = await api.get('players?' + parameters.toString());
    if (mine !== asked || !answer.ok) return;
    const list = answer.data.players || [];
    const body = dom.clear(dom.byId('players-body'));
    for (const player of list) body.appendChild(row(player));
    const empty = dom.byId('players-empty');
    dom.setText(empty, query ? 'No player matches.' : 'No player has been recorded yet.');
    dom.show(empty, list.length === 0);
    const more = Boolean(answer.data.more);
    dom.show(dom.byId('players-more'), more && limit < maxLimit);
    dom.show(dom.byId('players-limit'), more && limit >= maxLimit);
  }

  function startSearch() {
    clearTimeout(timer);
    timer = null;
    query = input.value.trim();
    limit = pageSize;
    const address = query ? `?q=${encodeURIComponent(query)}` : location.pathname;
    history.replaceState(null, '', address);
    return search();
  }

  input.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(startSearch, 300);
  });
  dom.byId('players-search').addEventListener('submit', (event) => {
    event.preventDefault();
    startSearch();
  });
  dom.byId('players-more').addEventListener('click', () => {
    limit = Math.min(limit + pageSize, maxLimit);
    search();
  });

  panel.start(() => {
    query = (new URLSearchParams(location.search).get('q') || '').trim();
    input.value = query;
    return search();
  });
})();
