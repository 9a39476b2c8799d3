// What every signed-in page shares: the navigation bar, the confirmation dialog, the live event
// stream and the start of the page once the user is known.
'use strict';

const panel = (() => {
  const links = [
    {href: '/', text: 'Servers', role: 'viewer'},
    {href: '/players', text: 'Players', role: 'viewer'},
    {href: '/bans', text: 'Bans', role: 'viewer'},
    {href: '/actions', text: 'Action log', role: 'viewer'},
    {href: '/account', text: 'Account', role: 'viewer'},
    {href: '/users', text: 'Users', role: 'admin'},
    {href: '/tokens', text: 'API tokens', role: 'admin'},
  ];

  let liveBadge = null;

  function currentLink(href) {
    const path = location.pathname;
    if (href === '/') return path === '/' || path.startsWith('/server/');
    if (href === '/players') return path === '/players' || path.startsWith('/player/');
    return path === href;
  }

  function buildNav(me) {
    const items = links.filter((link) => api.can(link.role)).map((link) => {
      const active = currentLink(link.href);
      return dom.el('li', {class: 'nav-item'},
                    dom.el('a', {class: active ? 'nav-link active' : 'nav-link', href: link.href,
                                 'aria-current': active ? 'page' : null}, link.text));
    });
    const logout = dom.el('button', {type: 'button', id: 'logout',
                                     class: 'btn btn-outline-light btn-sm'}, 'Log out');
    logout.addEventListener('click', async () => {
      await api.post('logout', {}, {quiet: true, noRedirect: true});
      location.assign('/login');
    });
    liveBadge = dom.el('span', {class: 'badge text-bg-secondary live-badge d-none',
                                id: 'live-state'}, 'connecting');
    const nav = dom.el('nav', {class: 'navbar navbar-expand-lg navbar-dark bg-dark mb-3'},
      dom.el('div', {class: 'container-fluid'},
        dom.el('a', {class: 'navbar-brand', href: '/'}, 'zevpanel'),
        liveBadge,
        dom.el('button', {class: 'navbar-toggler', type: 'button', 'data-bs-toggle': 'collapse',
                          'data-bs-target': '#nav-menu', 'aria-controls': 'nav-menu',
                          'aria-expanded': 'false', 'aria-label': 'Menu'},
               dom.el('span', {class: 'navbar-toggler-icon'})),
        dom.el('div', {class: 'collapse navbar-collapse', id: 'nav-menu'},
          dom.el('ul', {class: 'navbar-nav me-auto'}, items),
          dom.el('div', {class: 'd-flex align-items-center gap-2 py-2 py-lg-0 nav-user'},
                 dom.el('span', {class: 'navbar-text text-light', id: 'nav-user'}, me.user),
                 dom.roleBadge(me.role), logout))));
    const slot = document.getElementById('nav');
    slot.replaceWith(nav);
    nav.id = 'nav';
  }

  // Resolves to true when the person confirms.
  let confirmModal = null;
  function confirm(title, text, buttonText, danger) {
    if (!confirmModal) {
      const node = dom.el('div', {class: 'modal fade', id: 'confirm-dialog', tabindex: '-1',
                                  'aria-hidden': 'true', 'aria-labelledby': 'confirm-title'},
        dom.el('div', {class: 'modal-dialog modal-dialog-centered'},
          dom.el('div', {class: 'modal-content'},
            dom.el('div', {class: 'modal-header'},
                   dom.el('h2', {class: 'modal-title fs-5', id: 'confirm-title'}),
                   dom.el('button', {type: 'button', class: 'btn-close',
                                     'data-bs-dismiss': 'modal', 'aria-label': 'Close'})),
            dom.el('div', {class: 'modal-body', id: 'confirm-text'}),
            dom.el('div', {class: 'modal-footer'},
                   dom.el('button', {type: 'button', class: 'btn btn-secondary',
                                     'data-bs-dismiss': 'modal'}, 'Cancel'),
                   dom.el('button', {type: 'button', class: 'btn', id: 'confirm-ok'})))));
      document.body.appendChild(node);
      confirmModal = {node, modal: new bootstrap.Modal(node)};
    }
    dom.setText(document.getElementById('confirm-title'), title);
    dom.setText(document.getElementById('confirm-text'), text);
    const ok = document.getElementById('confirm-ok');
    dom.setText(ok, buttonText);
    ok.className = danger ? 'btn btn-danger' : 'btn btn-primary';
    return new Promise((resolve) => {
      let answered = false;
      const fresh = ok.cloneNode(true);
      ok.replaceWith(fresh);
      fresh.addEventListener('click', () => {
        answered = true;
        confirmModal.modal.hide();
      });
      confirmModal.node.addEventListener('hidden.bs.modal', () => resolve(answered),
                                         {once: true});
      confirmModal.modal.show();
    });
  }

  function setLive(text, colour) {
    if (!liveBadge) return;
    liveBadge.className = `badge ${colour} live-badge`;
    dom.setText(liveBadge, text);
  }

  // One stream per page. EventSource reconnects by itself; when the session has ended the
  // stream is refused and closes, and the page goes to the login. `extra` adds query
  // parameters (the radar page's {radar: 1}).
  function events(server, handlers, extra) {
    const query = new URLSearchParams(server ? {server} : {});
    for (const [key, value] of Object.entries(extra || {})) query.set(key, String(value));
    const url = '/api/v1/events' + (query.toString() ? '?' + query.toString() : '');
    const source = new EventSource(url);
    source.addEventListener('open', () => setLive('live', 'text-bg-success'));
    source.addEventListener('error', async () => {
      if (source.readyState === EventSource.CLOSED) {
        setLive('offline', 'text-bg-danger');
        const answer = await api.get('me', {quiet: true});
        if (answer.ok) setTimeout(() => events(server, handlers, extra), 5000);
      } else {
        setLive('reconnecting', 'text-bg-warning');
      }
    });
    for (const [kind, handler] of Object.entries(handlers)) {
      if (kind === 'open') {
        source.addEventListener('open', handler);
        continue;
      }
      source.addEventListener(kind, (event) => {
        let data = null;
        try {
          data = JSON.parse(event.data);
        } catch (failure) {
          return;
        }
        handler(data);
      });
    }
    return source;
  }

  // Loads the user, draws the navigation and hands over to the page.
  async function start(init) {
    const me = await api.loadMe();
    if (!me) return;
    buildNav(me);
    for (const node of document.querySelectorAll('[data-role]')) {
      dom.show(node, api.can(node.dataset.role));
    }
    await init(me);
  }

  return {start, confirm, events};
})();
