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
                                       'aria-label': `Role of ${user.name}`,
                                       dataset: {role: user.role}},
                            roles.map((role) => dom.el('option', {value: role,
                                                                  selected: role === user.role},
                                                       role)));
      const self = user.name === me.user;
      body.appendChild(dom.el('tr', {dataset: {user: user.name}},
        dom.el('td', {class: 'text-break'}, user.name, self ? ' (you)' : ''),
        dom.el('td', {}, select),
        dom.el('td', {class: 'text-nowrap small'}, dom.dateTime(user.created)),
        dom.el('td', {class: 'col-actions text-nowrap'},
               dom.el('button', {type: 'button', class: 'btn btn-sm btn-outline-danger user-remove',
                                 disabled: self}, 'Remove'))));
    }
  }

  // A new role is asked for confirmation, then saved; cancelled, the list shows the old one.
  dom.byId('users-body').addEventListener('change', async (event) => {
    const select = event.target.closest('select.user-role-select');
    if (!select) return;
    const name = select.closest('tr').dataset.user;
    const role = select.value;
    if (await panel.confirm(`Make ${name} ${role === 'admin' ? 'an' : 'a'} ${role}?`,
                            `${name} gets what the role ${role} may do, from the next request.`,
                            'Change role', role !== 'admin')) {
      await api.act(`users/${encodeURIComponent(name)}/role`, {role});
    }
    load();
  });

  dom.byId('users-body').addEventListener('click', async (event) => {
    const button = event.target.closest('button');
    if (!button) return;
    const row = button.closest('tr');
    const name = row.dataset.user;
    const path = `users/${encodeURIComponent(name)}`;
    if (button.classList.contains('user-remove')) {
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
