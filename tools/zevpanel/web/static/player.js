// One player on one screen: totals, addresses with the other nicks seen there, sessions a page
// at a time, notes (moderators add them), the bans that cover the player and recent activity.
'use strict';

(() => {
  const id = location.pathname.replace(/^\/player\//, '');
  const base = 'players/' + encodeURIComponent(id);
  const sessionPage = 50;
  let oldestSession = null;

  // The totals count closed sessions; the open ones (the newest, on the first page) add their
  // time so far.
  function renderHeader(player, sessions) {
    const now = Date.now() / 1000;
    const playing = sessions.filter((session) => session.left === null || session.left === undefined)
                            .reduce((sum, session) => sum + Math.max(0, now - session.joined), 0);
    document.title = `${people.visible(player.nick)} · zevpanel`;
    dom.setText(dom.byId('player-nick'), people.visible(player.nick));
    dom.append(dom.clear(dom.byId('player-online')), people.onlineBadges(player.online));
    const totals = {
      'total-first': dom.dateTime(player.firstSeen) || '—',
      'total-last': dom.dateTime(player.lastSeen) || '—',
      'total-play': dom.duration((player.playSeconds || 0) + playing),
      'total-sessions': player.sessions ?? 0,
      'total-kills': player.kills ?? 0,
      'total-deaths': player.deaths ?? 0,
      'total-warnings': player.warnings ?? 0,
    };
    for (const [field, value] of Object.entries(totals)) dom.setText(dom.byId(field), value);
  }

  function renderAddresses(addresses) {
    const list = dom.clear(dom.byId('player-addresses'));
    for (const place of addresses) {
      const others = (place.nicks || []).map((other) => people.playerLink(other.id, other.nick));
      const also = others.length
        ? dom.el('div', {class: 'small address-nicks'}, 'also: ',
                 others.flatMap((link, index) => (index ? [', ', link] : [link])))
        : null;
      list.appendChild(dom.el('li', {class: 'list-group-item', dataset: {address: place.address}},
        dom.el('div', {class: 'font-monospace'}, place.address),
        dom.el('div', {class: 'small text-body-secondary'},
               `${dom.dateTime(place.firstSeen)} – ${dom.dateTime(place.lastSeen)}`),
        also));
    }
    dom.show(list, addresses.length > 0);
    dom.show(dom.byId('addresses-empty'), addresses.length === 0);
  }

  function banScope(ban) {
    return ban.scope === 'all' || ban.server === '*' ? 'all servers' : ban.server;
  }

  function renderBans(bans) {
    const list = dom.clear(dom.byId('player-bans'));
    for (const ban of bans) {
      const href = ban.server && ban.server !== '*'
        ? `/bans?server=${encodeURIComponent(ban.server)}` : '/bans';
      const until = ban.expires ? `until ${dom.dateTime(ban.expires)}` : 'permanent';
      list.appendChild(dom.el('li', {class: 'list-group-item small', dataset: {ban: ban.id}},
        dom.el('div', {class: 'd-flex flex-wrap align-items-center gap-2'},
               dom.el('a', {class: 'font-monospace', href}, ban.address),
               dom.el('span', {class: 'badge text-bg-light border'}, banScope(ban)),
               dom.el('span', {class: ban.active ? 'badge text-bg-danger' : 'badge text-bg-secondary'},
                      ban.active ? 'active' : 'ended')),
        dom.el('div', {class: 'text-break'}, ban.reason || 'no reason given'),
        dom.el('div', {class: 'text-body-secondary'},
               `${ban.bannedBy || ban.source || ''} · ${dom.dateTime(ban.created) || 'not known'}` +
               ` · ${until}`)));
    }
    dom.show(list, bans.length > 0);
    dom.show(dom.byId('bans-empty'), bans.length === 0);
  }

  function noteItem(note) {
    return dom.el('li', {class: 'list-group-item small', dataset: {note: note.id}},
      dom.el('div', {class: 'text-body-secondary'},
             `${note.author || '—'} · ${dom.dateTime(note.at)}`),
      dom.el('div', {class: 'note-text'}, note.text));
  }

  function renderNotes(notes) {
    const list = dom.clear(dom.byId('player-notes'));
    const newestFirst = [...notes].sort((a, b) => (b.at - a.at) || (b.id - a.id));
    for (const note of newestFirst) list.appendChild(noteItem(note));
    dom.show(list, notes.length > 0);
    dom.show(dom.byId('notes-empty'), notes.length === 0);
  }

  function sessionRow(session) {
    const open = session.left === null || session.left === undefined;
    const length = open ? dom.ticker(session.joined * 1000)
                        : dom.duration(session.left - session.joined);
    return dom.el('tr', {dataset: {session: session.id}},
      dom.el('td', {}, dom.el('a', {href: people.serverHref(session.server)}, session.server)),
      dom.el('td', {class: 'font-monospace small'}, session.address || '—'),
      dom.el('td', {class: 'small'}, dom.dateTime(session.joined)),
      dom.el('td', {class: 'small'}, open ? dom.el('span', {class: 'badge text-bg-success'}, 'online')
                                          : dom.dateTime(session.left)),
      dom.el('td', {class: 'small session-reason'}, session.reason || '—'),
      dom.el('td', {class: 'text-end'}, length),
      dom.el('td', {class: 'text-end'}, `${session.kills ?? 0} / ${session.deaths ?? 0}`));
  }

  function renderSessions(sessions, before) {
    const body = dom.clear(dom.byId('sessions-body'));
    for (const session of sessions) body.appendChild(sessionRow(session));
    oldestSession = sessions.length ? sessions[sessions.length - 1].id : null;
    dom.show(dom.byId('sessions-empty'), sessions.length === 0);
    dom.byId('sessions-older').disabled = sessions.length < sessionPage;
    dom.byId('sessions-newest').disabled = !before;
  }

  function renderActivity(lines) {
    const feed = dom.clear(dom.byId('player-activity'));
    for (const line of lines) {
      feed.appendChild(dom.el('li', {class: 'feed-item', dataset: {kind: line.kind || ''}},
        dom.el('time', {class: 'feed-time text-body-secondary'}, people.momentText(line.at)),
        ' ', dom.el('a', {class: 'small', href: people.serverHref(line.server)}, line.server),
        ' ', people.kindBadge(line.kind),
        ' ', dom.el('span', {class: 'feed-text text-break'}, people.visible(line.text))));
    }
    dom.show(dom.byId('activity-empty'), lines.length === 0);
  }

  async function load() {
    const answer = await api.get(base, {quiet: true});
    if (!answer.ok) {
      if (answer.status === 404) dom.show(dom.byId('player-missing'), true);
      else api.error(answer.error || 'The panel did not answer. Is it running?', answer.status);
      return;
    }
    const data = answer.data;
    renderHeader(data.player, data.sessions || []);
    renderAddresses(data.addresses || []);
    renderBans(data.bans || []);
    renderNotes(data.notes || []);
    renderSessions(data.sessions || [], null);
    renderActivity(data.activity || []);
    dom.show(dom.byId('player-record'), true);
  }

  async function loadSessions(before) {
    const query = before ? `?sessionsBefore=${encodeURIComponent(before)}` : '';
    const answer = await api.get(base + query);
    if (answer.ok) renderSessions(answer.data.sessions || [], before);
  }

  dom.byId('sessions-older').addEventListener('click', () => {
    if (oldestSession !== null) loadSessions(oldestSession);
  });
  dom.byId('sessions-newest').addEventListener('click', () => loadSessions(null));

  dom.byId('note-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const input = dom.byId('note-text');
    const text = input.value.trim();
    if (!text) {
      api.error('Write the note first.');
      return;
    }
    const submit = dom.byId('note-submit');
    submit.disabled = true;
    const answer = await api.act(`${base}/notes`, {text});
    submit.disabled = false;
    if (!answer.ok) return;
    input.value = '';
    const list = dom.byId('player-notes');
    if (answer.data.note) {
      list.insertBefore(noteItem(answer.data.note), list.firstChild);
      dom.show(list, true);
      dom.show(dom.byId('notes-empty'), false);
    }
  });

  panel.start(load);
})();
