// One server: the live players table with the per-player actions, the world controls, the
// activity feed and, for a managed server, the console.
'use strict';

(() => {
  const name = decodeURIComponent(location.pathname.replace(/^\/server\//, ''));
  const base = 'servers/' + encodeURIComponent(name);
  const weatherNames = ['Sun', 'Cloud', 'Rain', 'Fog'];
  const maxFeed = 300;
  const maxConsole = 1000;

  let summary = null;
  const players = new Map();  // id -> player as last received
  const rows = new Map();     // id -> <tr>
  let lastActivity = 0;
  let lastConsole = 0;
  let consoleQuery = '';
  let consoleReady = false;

  // Control characters become visible symbols, so a line cannot move the cursor, erase what
  // came before or pose as two lines.
  function visible(text) {
    return String(text ?? '').replace(/[\u0000-\u001f\u007f]/g,
      (c) => String.fromCharCode(c === '\u007f' ? 0x2421 : 0x2400 + c.charCodeAt(0)));
  }

  function isViceCity() { return summary && (summary.map === 1 || summary.map === 2); }

  // ---- header ------------------------------------------------------------------------------
  function renderHeader(data) {
    summary = data.summary;
    document.title = `${name} · zevpanel`;
    dom.setText(dom.byId('server-name'), name);
    dom.clear(dom.byId('server-state')).appendChild(dom.stateBadge(summary.state));
    const title = dom.byId('server-title');
    dom.setText(title, visible(summary.serverName || ''));
    dom.show(title, Boolean(summary.serverName));
    const detail = dom.byId('server-detail');
    dom.setText(detail, summary.stateDetail || '');
    dom.show(detail, Boolean(summary.stateDetail));
    const base = `/server/${encodeURIComponent(name)}`;
    dom.byId('link-charts').href = `${base}/charts`;
    dom.byId('link-radar').href = `${base}/radar`;
    dom.byId('link-incident').href = `${base}/incident`;
    dom.show(dom.byId('link-radar'), Boolean(summary.radar));
    dom.setText(dom.byId('fact-map'), summary.mapName || '—');
    dom.setText(dom.byId('fact-players'), `${summary.players ?? 0} / ${summary.maxPlayers ?? 0}`);
    const uptime = dom.clear(dom.byId('fact-uptime'));
    if (summary.uptime === null || summary.uptime === undefined) {
      uptime.textContent = '—';
    } else {
      uptime.appendChild(dom.ticker(Date.now() - summary.uptime * 1000));
    }
    const world = typeof data.hour === 'number'
      ? `${String(data.hour).padStart(2, '0')}:${String(data.minute).padStart(2, '0')}, ` +
        (weatherNames[data.weather] ?? `weather ${data.weather}`)
      : '—';
    dom.setText(dom.byId('fact-world'), world);
    for (const node of document.querySelectorAll('.fact-password')) {
      dom.show(node, typeof data.passwordEnabled === 'boolean');
    }
    dom.setText(dom.byId('fact-password'), data.passwordEnabled ? 'on' : 'off');
    dom.setText(dom.byId('fact-restart'),
                summary.nextRestart ? dom.dateTime(summary.nextRestart) : 'none scheduled');

    const managed = summary.mode === 'manage';
    dom.show(dom.byId('process-card'), managed && api.can('admin'));
    dom.show(dom.byId('process-skip'), Boolean(summary.nextRestart));
    const running = ['running', 'starting', 'restarting', 'unreachable'].includes(summary.state);
    dom.byId('process-start').disabled = running;
    dom.byId('process-stop').disabled = !running;
    dom.show(dom.byId('console-card'), managed);
    dom.show(dom.byId('console-log'), summary.logAvailable !== false);
    dom.show(dom.byId('console-log-previous'), summary.logAvailable !== false);
    if (managed && !consoleReady) startConsole();
    for (const cell of document.querySelectorAll('.col-money')) dom.show(cell, !isViceCity());
  }

  // ---- players -----------------------------------------------------------------------------
  // One button per row opens the player's dialog, which offers the actions: it fits a phone,
  // and needs no Popper (which Debian's Bootstrap bundle does not carry).
  function actionsButton(id) {
    return dom.el('button', {type: 'button', class: 'btn btn-sm btn-outline-primary player-actions',
                             dataset: {player: id}}, 'Actions');
  }

  function playerCells(player) {
    const joined = player.joined ? dom.ticker(player.joined * 1000) : '—';
    const cells = [
      dom.el('td', {class: 'player-id'}, player.id),
      dom.el('td', {class: 'player-nick text-break'}, visible(player.nick)),
      dom.el('td', {class: 'player-address font-monospace small'}, player.address || '—'),
      dom.el('td', {class: 'text-end'}, player.ping ?? '—'),
      dom.el('td', {class: 'text-end'}, player.score ?? 0),
      dom.el('td', {class: 'text-end col-money' + (isViceCity() ? ' d-none' : '')},
             player.money ?? '—'),
      dom.el('td', {class: 'text-nowrap'}, joined),
    ];
    if (api.can('moderator')) cells.push(dom.el('td', {class: 'col-actions'}, actionsButton(player.id)));
    return cells;
  }

  function sameRow(a, b) {
    return a.nick === b.nick && a.address === b.address && a.ping === b.ping &&
           a.score === b.score && a.money === b.money && a.joined === b.joined;
  }

  function renderPlayers(list) {
    const body = dom.byId('players-body');
    const seen = new Set();
    for (const player of [...list].sort((a, b) => a.id - b.id)) {
      seen.add(player.id);
      const old = players.get(player.id);
      let row = rows.get(player.id);
      if (!row || !old || old.nick !== player.nick || old.joined !== player.joined) {
        const fresh = dom.el('tr', {dataset: {player: player.id}}, playerCells(player));
        if (row) row.replaceWith(fresh); else body.appendChild(fresh);
        row = fresh;
        rows.set(player.id, row);
      } else if (!sameRow(old, player)) {
        // Only the numbers changed: the open menu of this row stays open.
        const cells = row.children;
        dom.setText(cells[2], player.address || '—');
        dom.setText(cells[3], player.ping ?? '—');
        dom.setText(cells[4], player.score ?? 0);
        dom.setText(cells[5], player.money ?? '—');
      }
      players.set(player.id, player);
    }
    for (const id of [...rows.keys()]) {
      if (seen.has(id)) continue;
      rows.get(id).remove();
      rows.delete(id);
      players.delete(id);
    }
    // Rows in id order, whatever order they arrived in.
    for (const id of [...rows.keys()].sort((a, b) => a - b)) body.appendChild(rows.get(id));
    dom.show(dom.byId('players-empty'), list.length === 0);
    dom.setText(dom.byId('players-count'), list.length === 1 ? '1 player' : `${list.length} players`);
  }

  function render(data) {
    renderHeader(data);
    renderPlayers(data.players || []);
  }

  // ---- player actions ----------------------------------------------------------------------
  const modalNode = dom.byId('player-modal');
  const modal = new bootstrap.Modal(modalNode);
  let pending = null;  // {action, id}

  const actionTitles = {kick: 'Kick', ban: 'Ban', warn: 'Warn', message: 'Private message to',
                        address: 'Address of'};
  const roleOf = {kick: 'moderator', ban: 'moderator', warn: 'moderator', message: 'moderator',
                  address: 'moderator'};

  function showFields(action) {
    dom.show(dom.byId('field-choose'), action === null);
    dom.show(dom.byId('field-reason'), action === 'kick' || action === 'ban');
    dom.show(dom.byId('field-duration'), action === 'ban');
    dom.show(dom.byId('field-scope'), action === 'ban');
    dom.show(dom.byId('field-minutes'),
             action === 'ban' && dom.byId('player-duration').value === 'custom');
    dom.show(dom.byId('field-text'), action === 'warn' || action === 'message');
    dom.show(dom.byId('field-address'), action === 'address');
    const submit = dom.byId('player-submit');
    submit.className = action === 'kick' || action === 'ban' ? 'btn btn-danger' : 'btn btn-primary';
    dom.show(submit, action !== null && action !== 'address');
    dom.setText(submit, {kick: 'Kick', ban: 'Ban', warn: 'Warn', message: 'Send'}[action] || '');
  }

  // The dialog's first step: what to do with this player.
  function openChooser(id) {
    const player = players.get(id);
    if (!player) return;
    pending = {action: null, id};
    dom.setText(dom.byId('player-modal-title'), `${visible(player.nick)} (#${id})`);
    for (const button of document.querySelectorAll('#field-choose [data-action]')) {
      dom.show(button, api.can(roleOf[button.dataset.action]));
    }
    showFields(null);
    modal.show();
  }

  function openAction(action) {
    const player = players.get(pending.id);
    if (!player) return;
    pending.action = action;
    dom.setText(dom.byId('player-modal-title'),
                `${actionTitles[action]} ${visible(player.nick)} (#${pending.id})`);
    dom.setText(dom.byId('player-address'), player.address || 'not known');
    dom.byId('player-reason').value = '';
    dom.byId('player-text').value = '';
    dom.byId('player-text').required = action === 'warn' || action === 'message';
    // A ban covers this server or all of them; the panel's setting picks the first choice.
    const scope = (api.user() || {}).defaultBanScope === 'server' ? 'server' : 'all';
    dom.byId(`player-scope-${scope}`).checked = true;
    showFields(action);
    const first = {kick: 'player-reason', ban: 'player-reason', warn: 'player-text',
                   message: 'player-text'}[action];
    if (first) dom.byId(first).focus();
    if (action === 'address') askAddress(pending.id);
  }

  // The server tells the address afresh (and the panel logs who asked).
  async function askAddress(id) {
    const answer = await api.post(`${base}/players/${id}/address`, {});
    if (answer.ok && answer.data.address && pending && pending.id === id) {
      dom.setText(dom.byId('player-address'), answer.data.address);
    }
  }

  function banMinutes() {
    const choice = dom.byId('player-duration').value;
    if (choice !== 'custom') return Number(choice);
    return Number(dom.byId('player-minutes').value);
  }

  dom.byId('player-duration').addEventListener('change', () => {
    const custom = dom.byId('player-duration').value === 'custom';
    dom.show(dom.byId('field-minutes'), custom);
    dom.byId('player-minutes').required = custom;
  });

  dom.byId('player-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    if (!pending || !pending.action || pending.action === 'address') return;
    const {action, id} = pending;
    const path = `${base}/players/${id}/${action}`;
    let body;
    if (action === 'kick') body = {reason: dom.byId('player-reason').value};
    else if (action === 'ban') {
      const scope = dom.byId('player-scope-all').checked ? 'all' : 'server';
      body = {reason: dom.byId('player-reason').value, minutes: banMinutes(), scope};
    }
    else body = {text: dom.byId('player-text').value};
    const submit = dom.byId('player-submit');
    submit.disabled = true;
    const answer = await api.act(path, body);
    submit.disabled = false;
    if (answer.ok) modal.hide();
  });

  dom.byId('players-body').addEventListener('click', (event) => {
    const button = event.target.closest('button.player-actions');
    if (button) openChooser(Number(button.dataset.player));
  });
  dom.byId('field-choose').addEventListener('click', (event) => {
    const button = event.target.closest('button[data-action]');
    if (button) openAction(button.dataset.action);
  });

  // ---- world and process controls ------------------------------------------------------------
  function onSubmit(id, handler) {
    dom.byId(id).addEventListener('submit', (event) => {
      event.preventDefault();
      handler();
    });
  }

  onSubmit('chat-form', async () => {
    const input = dom.byId('chat-text');
    const answer = await api.act(`${base}/chat`, {text: input.value});
    if (answer.ok) input.value = '';
  });
  onSubmit('time-form', () => api.act(`${base}/time`, {hour: Number(dom.byId('time-hour').value),
                                                      minute: Number(dom.byId('time-minute').value)}));
  onSubmit('weather-form', () => api.act(`${base}/weather`,
                                         {weather: Number(dom.byId('weather-select').value)}));
  onSubmit('password-form', async () => {
    const input = dom.byId('server-password');
    if (!input.value) {
      api.error('Type the new password.');
      return;
    }
    const answer = await api.act(`${base}/password`, {password: input.value});
    if (answer.ok) input.value = '';
  });
  onSubmit('motd-form', () => api.act(`${base}/motd`, {text: dom.byId('motd-text').value}));

  function confirmed(id, title, text, button, path) {
    dom.byId(id).addEventListener('click', async () => {
      if (await panel.confirm(title, text, button, true)) api.act(`${base}/${path}`, {});
    });
  }
  confirmed('reset-scores', 'Reset every score?', 'Every player\'s score goes back to 0.',
            'Reset scores', 'reset-scores');
  confirmed('reset-money', 'Reset every player\'s money?', 'Every player\'s money goes back to 0.',
            'Reset money', 'reset-money');
  confirmed('process-start', `Start ${name}?`, 'The panel starts the server process.', 'Start',
            'start');
  confirmed('process-restart', `Restart ${name}?`,
            'Every player is disconnected while the server restarts.', 'Restart', 'restart');
  confirmed('process-stop', `Stop ${name}?`,
            'Every player is disconnected, and the server stays stopped until someone starts it.',
            'Stop', 'stop');
  confirmed('process-skip', 'Skip the next scheduled restart?',
            'The next scheduled restart does not happen; the one after it does.', 'Skip',
            'skip-restart');

  // ---- activity ----------------------------------------------------------------------------
  const kindColours = {
    join: 'text-bg-success', quit: 'text-bg-secondary', kick: 'text-bg-warning',
    ban: 'text-bg-danger', death: 'text-bg-dark', chat: 'text-bg-primary',
    message: 'text-bg-info', time: 'text-bg-light border', weather: 'text-bg-light border',
    admin: 'text-bg-danger', server: 'text-bg-secondary',
  };

  function addActivity(event) {
    if (typeof event.seq === 'number') {
      if (event.seq <= lastActivity) return;
      lastActivity = event.seq;
    }
    const feed = dom.byId('activity');
    const item = dom.el('li', {class: 'feed-item', dataset: {kind: event.kind || ''}},
                        dom.el('time', {class: 'feed-time text-body-secondary'},
                               event.at ? dom.clockTime(event.at) : ''),
                        ' ',
                        dom.el('span', {class: `badge ${kindColours[event.kind] || 'text-bg-secondary'}`},
                               event.kind || 'note'),
                        ' ',
                        dom.el('span', {class: 'feed-text text-break'}, visible(event.text)));
    feed.insertBefore(item, feed.firstChild);
    while (feed.children.length > maxFeed) feed.lastChild.remove();
  }

  // ---- console -----------------------------------------------------------------------------
  function consoleLine(line) {
    return dom.el('div', {class: 'console-line', dataset: {seq: line.seq}},
                  dom.el('span', {class: 'console-time'}, line.at ? dom.clockTime(line.at) : ''),
                  ' ', visible(line.text));
  }

  function addConsole(line, force) {
    if (!force) {
      if (typeof line.seq === 'number') {
        if (line.seq <= lastConsole) return;
        lastConsole = line.seq;
      }
      if (consoleQuery && !String(line.text).toLowerCase().includes(consoleQuery.toLowerCase())) {
        return;
      }
    }
    const box = dom.byId('console');
    const atBottom = box.scrollHeight - box.scrollTop - box.clientHeight < 30;
    box.appendChild(consoleLine(line));
    while (box.children.length > maxConsole) box.firstChild.remove();
    if (atBottom) box.scrollTop = box.scrollHeight;
  }

  async function loadConsole() {
    const query = consoleQuery ? '&q=' + encodeURIComponent(consoleQuery) : '';
    const answer = await api.get(`${base}/console?after=0${query}`);
    if (!answer.ok) return;
    const box = dom.clear(dom.byId('console'));
    for (const line of (answer.data.lines || []).slice(-maxConsole)) {
      if (typeof line.seq === 'number') lastConsole = Math.max(lastConsole, line.seq);
      addConsole(line, true);
    }
    box.scrollTop = box.scrollHeight;
  }

  function startConsole() {
    consoleReady = true;
    dom.byId('console-log').setAttribute('href', `/api/v1/${base}/log`);
    dom.byId('console-log-previous').setAttribute('href', `/api/v1/${base}/log?previous=1`);
    let timer = null;
    dom.byId('console-search').addEventListener('input', () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        consoleQuery = dom.byId('console-search').value.trim();
        loadConsole();
      }, 300);
    });
    loadConsole();
  }

  // ---- start -------------------------------------------------------------------------------
  panel.start(async () => {
    // A viewer has no controls beside the tables: they take the whole width.
    if (!api.can('moderator')) dom.byId('main-column').className = 'col-12';
    if (!api.can('admin')) {
      for (const option of document.querySelectorAll('#player-duration option[data-role="admin"]')) {
        option.remove();
      }
      dom.byId('player-minutes').max = '1440';
    }
    const answer = await api.get(base);
    if (!answer.ok) {
      dom.setText(dom.byId('server-name'), name);
      return;
    }
    render(answer.data);
    const activity = await api.get(`${base}/activity?after=0`);
    if (activity.ok) for (const event of (activity.data.events || []).slice(-maxFeed)) addActivity(event);
    if (api.can('admin')) {
      const motd = await api.get(`${base}/motd`, {quiet: true});
      if (motd.ok) dom.byId('motd-text').value = motd.data.text || '';
    }
    panel.events(name, {
      // Every (re)connection starts with reset and then sends the recent backlog. A restarted
      // panel numbers its events from 1 again, so the feeds start over instead of ignoring
      // every event numbered below the ones already shown.
      reset: () => {
        lastActivity = 0;
        lastConsole = 0;
        dom.clear(dom.byId('activity'));
        if (consoleReady) dom.clear(dom.byId('console'));
      },
      server: render,
      activity: addActivity,
      console: (line) => { if (consoleReady) addConsole(line, false); },
    });
  });
})();
