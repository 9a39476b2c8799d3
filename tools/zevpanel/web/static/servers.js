// The servers page: one card per configured server, kept current by the event stream.
'use strict';

(() => {
  const list = dom.byId('servers');

  function fact(label, value) {
    return [dom.el('dt', {class: 'col-5'}, label), dom.el('dd', {class: 'col-7 mb-1'}, value)];
  }

  function card(summary) {
    const href = '/server/' + encodeURIComponent(summary.name);
    const uptime = summary.uptime === null || summary.uptime === undefined ? '—'
                 : dom.ticker(Date.now() - summary.uptime * 1000);
    const players = `${summary.players ?? 0} / ${summary.maxPlayers ?? 0}`;
    return dom.el('div', {class: 'col-12 col-md-6 col-xl-4'},
      dom.el('div', {class: 'card h-100 server-card', dataset: {server: summary.name}},
        dom.el('div', {class: 'card-header d-flex align-items-center gap-2'},
               dom.el('a', {class: 'fw-semibold text-truncate server-link', href}, summary.name),
               dom.el('span', {class: 'ms-auto'}, dom.stateBadge(summary.state))),
        dom.el('div', {class: 'card-body'},
          summary.serverName ? dom.el('p', {class: 'mb-2 text-break'}, summary.serverName) : null,
          summary.stateDetail ? dom.el('p', {class: 'small text-body-secondary mb-2'},
                                       summary.stateDetail) : null,
          dom.el('dl', {class: 'row small mb-0'},
                 fact('Map', summary.mapName || '—'),
                 fact('Players', players),
                 fact('Uptime', uptime),
                 fact('Mode', summary.mode === 'manage' ? 'managed' : 'attached'),
                 summary.nextRestart ? fact('Next restart', dom.dateTime(summary.nextRestart))
                                     : null,
                 fact('Ports', `game ${summary.gamePort}, admin ${summary.adminPort}`))),
        dom.el('div', {class: 'card-footer'},
               dom.el('a', {class: 'btn btn-sm btn-primary', href}, 'Open'))));
  }

  function render(servers) {
    dom.clear(list);
    dom.show(dom.byId('servers-empty'), servers.length === 0);
    for (const summary of servers) list.appendChild(card(summary));
  }

  panel.start(async () => {
    const answer = await api.get('servers');
    if (answer.ok) render(answer.data.servers || []);
    panel.events(null, {servers: (data) => render(data.servers || [])});
  });
})();
