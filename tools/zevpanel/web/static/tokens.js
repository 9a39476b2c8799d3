// API tokens for scripts and bots (admin only): the list, making one (its text is shown once)
// and revoking one.
'use strict';

(() => {
  async function load() {
    const answer = await api.get('tokens');
    if (!answer.ok) return;
    const tokens = answer.data.tokens || [];
    const body = dom.clear(dom.byId('tokens-body'));
    for (const token of tokens) {
      const revoked = token.revoked !== null && token.revoked !== undefined;
      // A revoked token's row is greyed out; its name stays taken.
      const muted = revoked ? ' text-muted' : '';
      body.appendChild(dom.el('tr', {class: revoked ? 'token-revoked' : null,
                                     dataset: {token: token.name}},
        dom.el('td', {class: 'text-nowrap token-name' + muted}, token.name),
        dom.el('td', {}, dom.roleBadge(token.role)),
        dom.el('td', {class: 'text-nowrap small' + muted}, dom.dateTime(token.created)),
        dom.el('td', {class: 'text-break small' + muted}, token.createdBy),
        dom.el('td', {class: 'text-nowrap small' + muted},
               token.lastUsed ? dom.dateTime(token.lastUsed) : 'never'),
        dom.el('td', {class: 'text-nowrap small token-state' + muted},
               revoked ? [dom.el('span', {class: 'badge text-bg-secondary me-1'}, 'revoked'),
                          dom.dateTime(token.revoked)]
                       : 'in force'),
        dom.el('td', {class: 'col-actions text-nowrap'},
               revoked ? null
                       : dom.el('button', {type: 'button',
                                           class: 'btn btn-sm btn-outline-danger token-revoke'},
                                'Revoke'))));
    }
    dom.show(dom.byId('tokens-none'), tokens.length === 0);
  }

  function showMade(name, text) {
    dom.setText(dom.byId('token-made-name'), name);
    dom.byId('token-text').value = text;
    dom.show(dom.byId('token-made'), true);
    dom.byId('token-text').focus();
    dom.byId('token-text').select();
  }

  // The text leaves the page once the admin says so, so it is not left on screen.
  function hideMade() {
    dom.byId('token-text').value = '';
    dom.setText(dom.byId('token-made-name'), '');
    dom.show(dom.byId('token-made'), false);
  }

  dom.byId('token-copy').addEventListener('click', async () => {
    const field = dom.byId('token-text');
    field.select();
    let copied = false;
    if (navigator.clipboard && window.isSecureContext) {
      try {
        await navigator.clipboard.writeText(field.value);
        copied = true;
      } catch (failure) {
        copied = false;
      }
    }
    // Plain HTTP on another machine has no clipboard API; the old command still copies a
    // selection.
    if (!copied) copied = document.execCommand('copy');
    if (copied) api.success('The token is copied.');
    else api.error('The browser would not copy: select the text and copy it yourself.');
  });

  dom.byId('token-hide').addEventListener('click', hideMade);

  dom.byId('tokens-body').addEventListener('click', async (event) => {
    const button = event.target.closest('button.token-revoke');
    if (!button) return;
    const name = button.closest('tr').dataset.token;
    if (!await panel.confirm(`Revoke the token ${name}?`,
                             'Scripts that use it are refused from their next request, and ' +
                             'their open event streams end. This cannot be undone.',
                             'Revoke', true)) {
      return;
    }
    const answer = await api.act(`tokens/${encodeURIComponent(name)}/revoke`, {});
    if (answer.ok) load();
  });

  dom.byId('token-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    hideMade();
    const answer = await api.act('tokens', {name: dom.byId('token-name').value.trim(),
                                            role: dom.byId('token-role').value});
    if (!answer.ok) return;
    event.target.reset();
    showMade(answer.data.name, answer.data.token);
    load();
  });

  panel.start(async () => {
    const admin = api.can('admin');
    dom.show(dom.byId('tokens-denied'), !admin);
    dom.show(dom.byId('tokens-admin'), admin);
    if (admin) await load();
  });
})();
