// Users and their roles (admin only).
'use strict';

(() => {
  const roles = ['viewer', 'moderator', 'admin'];

  async function load() {
    const answer = await api.get('users');
    if (!answer.ok) return;
    const me = api.user();
    const body = dom.clear(dom.byId('users-body'));
    for (const user of answer.data.users || []) {
      const select = dom.el('select', {class: 'form-select form-select-sm user-role-select',
                                       'aria-label': `Role of ${user.name}`},
                            roles.map((role) => dom.el('option', {value: role,
                                                                  selected: role === user.role},
                                                       role)));
      const self = user.name === me.user;
      body.appendChild(dom.el('tr', {dataset: {user: user.name}},
        dom.el('td', {class: 'text-break'}, user.name, self ? ' (you)' : ''),
        dom.el('td', {}, select),
        dom.el('td', {class: 'text-nowrap small'}, dom.dateTime(user.created)),
        dom.el('td', {class: 'col-actions text-nowrap'},
               dom.el('button', {type: 'button', class: 'btn btn-sm btn-outline-primary user-save me-1'},
                      'Save role'),
               dom.el('button', {type: 'button', class: 'btn btn-sm btn-outline-danger user-remove',
                                 disabled: self}, 'Remove'))));
    }
  }

  dom.byId('users-body').addEventListener('click', async (event) => {
    const button = event.target.closest('button');
    if (!button) return;
    const row = button.closest('tr');
    const name = row.dataset.user;
    const path = `users/${encodeURIComponent(name)}`;
    if (button.classList.contains('user-save')) {
      const answer = await api.act(`${path}/role`, {role: row.querySelector('select').value});
      if (answer.ok) load();
    } else if (button.classList.contains('user-remove')) {
      if (!await panel.confirm(`Remove ${name}?`, 'Their sessions end at once.', 'Remove', true)) {
        return;
      }
      const answer = await api.act(`${path}/remove`, {});
      if (answer.ok) load();
    }
  });

  dom.byId('user-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const answer = await api.act('users', {name: dom.byId('user-name').value.trim(),
                                           role: dom.byId('user-role').value,
                                           password: dom.byId('user-password').value});
    if (answer.ok) {
      event.target.reset();
      load();
    }
  });

  panel.start(async () => {
    const admin = api.can('admin');
    dom.show(dom.byId('users-denied'), !admin);
    dom.show(dom.byId('users-admin'), admin);
    if (admin) await load();
  });
})();
