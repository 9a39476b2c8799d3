// The bans of every server: who, when, why and until when; unban; add a ban by address.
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
    return dom.el('tr', {dataset: {ban: ban.id, address: ban.address,
                                   state: ban.active ? 'active' : 'ended'},
                         class: ban.active ? null : 'ban-ended'},
      dom.el('td', {}, ban.server),
      dom.el('td', {class: 'font-monospace'}, ban.address),
      dom.el('td', {class: 'text-break ban-reason'}, ban.reason || '—'),
      dom.el('td', {}, ban.bannedBy || sources[ban.source] || ban.source || '—'),
      dom.el('td', {class: 'text-nowrap small'}, ban.created ? dom.dateTime(ban.created) : 'not known'),
      dom.el('td', {class: 'text-nowrap small'}, until),
      dom.el('td', {}, dom.el('span', {class: ban.active ? 'badge text-bg-danger' : 'badge text-bg-secondary'},
                              ban.active ? 'active' : 'ended')),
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

  dom.byId('ban-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const minutes = duration.value === 'custom' ? Number(dom.byId('ban-minutes').value)
                                                : Number(duration.value);
    const answer = await api.act('bans', {server: dom.byId('ban-server').value,
                                          address: dom.byId('ban-address').value.trim(),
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

  panel.start(async () => {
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
    await load();
    // Bans end by themselves; the list follows without a reload while the page is shown.
    setInterval(() => { if (!document.hidden) load(); }, 15000);
  });
})();
