// The bans of every server: who, when, why and until when, and where each is in force; unban;
// add a ban by address for one server or all, with a look at whom a pattern would hit first.
'use strict';

(() => {
  const filter = dom.byId('ban-filter');
  const showEnded = dom.byId('ban-ended');

  // Who banned, when the panel did not: a ban found in the server's own list came from
  // zevadmin, an automatic flood ban or the ban file.
  const sources = {panel: 'panel', server: 'server\'s list'};

  // A moderator may lift only a temporary ban of at most a day; the panel checks it too.
  function mayRemove(ban) {
    if (api.can('admin')) return true;
    if (!api.can('moderator') || !ban.expires || !ban.created) return false;
    return ban.expires - ban.created <= 86400;
  }

  function row(ban) {
    let action = null;
    if (ban.active && mayRemove(ban)) {
      action = dom.el('button', {type: 'button', class: 'btn btn-sm btn-outline-danger ban-remove',
                                 dataset: {ban: ban.id}}, 'Unban');
    }
    const until = ban.expires ? dom.dateTime(ban.expires) : 'permanent';
    const all = ban.scope === 'all';
    const pending = ban.pendingOn || [];
    const state = [dom.el('span', {class: ban.active ? 'badge text-bg-danger' : 'badge text-bg-secondary'},
                          ban.active ? 'active' : 'ended')];
    // Where the server's list is yet to follow the record: a server that was down, say.
    if (pending.length > 0) {
      state.push(' ', dom.el('span', {class: 'badge text-bg-warning ban-pending',
                                      title: ban.active ? 'not in these servers\' lists yet'
                                                        : 'still in these servers\' lists'},
                             (ban.active ? 'pending on ' : 'lifting on ') + pending.join(', ')));
    }
    return dom.el('tr', {dataset: {ban: ban.id, address: ban.address, scope: ban.scope || 'server',
                                   state: ban.active ? 'active' : 'ended'},
                         class: ban.active ? null : 'ban-ended'},
      dom.el('td', {class: all ? 'ban-all' : null}, all ? 'all servers' : ban.server),
      dom.el('td', {class: 'font-monospace'}, ban.address),
      dom.el('td', {class: 'text-break ban-reason'}, ban.reason || '—'),
      dom.el('td', {}, ban.bannedBy || sources[ban.source] || ban.source || '—'),
      dom.el('td', {class: 'text-nowrap small'}, ban.created ? dom.dateTime(ban.created) : 'not known'),
      dom.el('td', {class: 'text-nowrap small'}, until),
      dom.el('td', {class: 'ban-state'}, state),
      dom.el('td', {class: 'col-actions'}, action));
  }

  async function load() {
    const query = new URLSearchParams();
    if (filter.value) query.set('server', filter.value);
    if (showEnded.checked) query.set('removed', '1');
    const answer = await api.get('bans?' + query.toString());
    if (!answer.ok) return;
    const bans = (answer.data.bans || []).filter((ban) => ban.active || showEnded.checked);
    const body = dom.clear(dom.byId('bans-body'));
    for (const ban of bans) body.appendChild(row(ban));
    dom.show(dom.byId('bans-empty'), bans.length === 0);
  }

  dom.byId('bans-body').addEventListener('click', async (event) => {
    const button = event.target.closest('button.ban-remove');
    if (!button) return;
    const address = button.closest('tr').dataset.address;
    if (!await panel.confirm('Lift this ban?', `${address} may join again.`, 'Unban', true)) return;
    const answer = await api.act(`bans/${encodeURIComponent(button.dataset.ban)}/remove`, {});
    if (answer.ok) load();
  });

  const duration = dom.byId('ban-duration');
  duration.addEventListener('change', () => {
    const custom = duration.value === 'custom';
    dom.show(dom.byId('ban-minutes-field'), custom);
    dom.byId('ban-minutes').required = custom;
  });

  const scope = dom.byId('ban-scope');
  function showScope() { dom.show(dom.byId('ban-server-field'), scope.value === 'server'); }
  scope.addEventListener('change', showScope);

  // An octet written as 0 matches any value, as the servers read their lists.
  function isPattern(address) {
    return address.split('.').some((octet) => /^0+$/.test(octet));
  }

  function nameList(items, link) {
    const shown = items.slice(0, 10);
    const nodes = [];
    shown.forEach((item, index) => {
      if (index > 0) nodes.push(', ');
      nodes.push(link(item));
    });
    return nodes;
  }

  function plural(count, word) { return `${count} ${word}${count === 1 ? '' : 's'}`; }

  // Whom a pattern would hit: the players the panel has met at addresses it covers, and those
  // online now. Without player records the panel cannot say, and the preview says so.
  async function preview(address, where) {
    const answer = await api.get('players/matching?address=' + encodeURIComponent(address),
                                 {quiet: true});
    const node = dom.el('div', {id: 'ban-preview'});
    node.appendChild(dom.el('p', {}, `${address} bans every address it matches, ${where}.`));
    if (!answer.ok || !answer.data) {
      node.appendChild(dom.el('p', {class: 'text-body-secondary mb-0 preview-none'},
                              'No player records available.'));
      return node;
    }
    const data = answer.data;
    const known = data.known || [];
    const online = data.online || [];
    const knownCount = data.knownCount ?? known.length;
    const onlineCount = data.onlineCount ?? online.length;
    node.appendChild(dom.el('p', {class: 'fw-semibold preview-summary'},
      `${address} matches ${plural(knownCount, 'known player')} and ` +
      `${plural(onlineCount, 'online player')}` + (knownCount + onlineCount > 0 ? ':' : '.')));
    if (known.length > 0) {
      node.appendChild(dom.el('p', {class: 'mb-1 preview-known'}, 'Known: ',
        nameList(known, (player) => dom.el('a', {href: `/player/${encodeURIComponent(player.id)}`},
                                           player.nick)),
        knownCount > 10 ? ` and ${knownCount - 10} more` : ''));
    }
    if (online.length > 0) {
      node.appendChild(dom.el('p', {class: 'mb-0 preview-online'}, 'Online: ',
        nameList(online, (player) => dom.el('span', {}, `${player.nick} (${player.server})`)),
        onlineCount > 10 ? ` and ${onlineCount - 10} more` : ''));
    }
    return node;
  }

  dom.byId('ban-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const minutes = duration.value === 'custom' ? Number(dom.byId('ban-minutes').value)
                                                : Number(duration.value);
    const address = dom.byId('ban-address').value.trim();
    const server = scope.value === 'all' ? '*' : dom.byId('ban-server').value;
    if (isPattern(address)) {
      const where = server === '*' ? 'on all servers' : `on ${server}`;
      const sure = await panel.confirm(`Ban ${address}?`, await preview(address, where),
                                       'Ban them all', true);
      if (!sure) return;
    }
    const answer = await api.act('bans', {server, address,
                                          reason: dom.byId('ban-reason').value, minutes});
    if (answer.ok) {
      dom.byId('ban-address').value = '';
      dom.byId('ban-reason').value = '';
      load();
    }
  });

  filter.addEventListener('change', load);
  showEnded.addEventListener('change', load);
  dom.byId('ban-refresh').addEventListener('click', load);

  panel.start(async (me) => {
    scope.value = me.defaultBanScope === 'server' ? 'server' : 'all';
    if (!api.can('admin')) {
      for (const option of document.querySelectorAll('#ban-duration option[data-role="admin"]')) {
        option.remove();
      }
      dom.byId('ban-minutes').max = '1440';
    }
    const wanted = new URLSearchParams(location.search).get('server') || '';
    const servers = await api.get('servers');
    if (servers.ok) {
      for (const summary of servers.data.servers || []) {
        filter.appendChild(dom.el('option', {value: summary.name}, summary.name));
        dom.byId('ban-server').appendChild(dom.el('option', {value: summary.name}, summary.name));
      }
      filter.value = wanted;
      if (wanted) dom.byId('ban-server').value = wanted;
    }
    showScope();
    await load();
    // Bans end by themselves; the list follows without a reload while the page is shown.
    setInterval(() => { if (!document.hidden) load(); }, 15000);
  });
})();
