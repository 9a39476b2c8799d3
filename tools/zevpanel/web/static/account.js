// The user's own sessions (end any of them) and the password change.
'use strict';

(() => {
  async function load() {
    const answer = await api.get('sessions');
    if (!answer.ok) return;
    const body = dom.clear(dom.byId('sessions-body'));
    for (const session of answer.data.sessions || []) {
      body.appendChild(dom.el('tr', {dataset: {session: session.id}},
        dom.el('td', {class: 'text-nowrap small'}, dom.dateTime(session.created)),
        dom.el('td', {class: 'text-nowrap small'}, dom.dateTime(session.lastSeen)),
        dom.el('td', {class: 'font-monospace small'}, session.address || ''),
        dom.el('td', {class: 'small agent'}, session.agent || ''),
        dom.el('td', {class: 'col-actions text-nowrap'},
               session.current ? dom.el('span', {class: 'badge text-bg-success me-1'}, 'this one') : null,
               dom.el('button', {type: 'button', class: 'btn btn-sm btn-outline-danger session-end',
                                 dataset: {session: session.id, current: session.current ? 1 : 0}},
                      'End'))));
    }
  }

  dom.byId('sessions-body').addEventListener('click', async (event) => {
    const button = event.target.closest('button.session-end');
    if (!button) return;
    const current = button.dataset.current === '1';
    if (current && !await panel.confirm('End this session?', 'You will be logged out here.',
                                        'End session', true)) {
      return;
    }
    const answer = await api.act(`sessions/${encodeURIComponent(button.dataset.session)}/end`, {});
    if (!answer.ok) return;
    if (current) location.assign('/login'); else load();
  });

  dom.byId('password-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const fresh = dom.byId('password-new').value;
    if (fresh !== dom.byId('password-repeat').value) {
      api.error('The two new passwords differ.');
      return;
    }
    const answer = await api.act('account/password',
                                 {current: dom.byId('password-current').value, password: fresh});
    if (answer.ok) {
      event.target.reset();
      load();
    }
  });

  panel.start(async (me) => {
    dom.setText(dom.byId('account-name'), me.user);
    await load();
  });
})();
