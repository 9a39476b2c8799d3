// Talks to the panel's JSON API: every change is a POST with a JSON body and the session's
// X-CSRF-Token; a failed call shows the sentence the panel gave in its "error" field.
'use strict';

const api = (() => {
  let csrf = '';
  let me = null;

  // A message at the top of the page. Successes fade after a while; errors stay until closed.
  function notify(text, kind, status) {
    let area = document.getElementById('alerts');
    if (!area) {
      area = dom.el('div', {id: 'alerts', class: 'alerts', 'aria-live': 'polite'});
      document.body.appendChild(area);
    }
    const box = dom.el('div', {class: `alert alert-${kind} alert-dismissible shadow-sm`,
                               role: kind === 'danger' ? 'alert' : 'status',
                               dataset: {status: status || 0}},
                       dom.el('span', {class: 'alert-text'}, text),
                       dom.el('button', {type: 'button', class: 'btn-close',
                                         'data-bs-dismiss': 'alert', 'aria-label': 'Close'}));
    area.appendChild(box);
    setTimeout(() => box.remove(), kind === 'danger' ? 30000 : 6000);
    return box;
  }

  // The panel's sentences may start in lower case.
  function sentence(text) {
    const value = String(text ?? '');
    return value.charAt(0).toUpperCase() + value.slice(1);
  }
  function error(text, status) { return notify(sentence(text), 'danger', status); }
  function success(text) { return notify(sentence(text), 'success'); }

  // Resolves to {ok, status, data}; never rejects. With `quiet` a failure is not shown.
  async function request(method, path, body, options) {
    const quiet = options && options.quiet;
    const headers = {Accept: 'application/json'};
    const init = {method, headers, credentials: 'same-origin', cache: 'no-store'};
    if (method !== 'GET') {
      headers['Content-Type'] = 'application/json';
      if (csrf) headers['X-CSRF-Token'] = csrf;
      init.body = JSON.stringify(body || {});
    }
    let response;
    try {
      response = await fetch('/api/v1/' + path, init);
    } catch (failure) {
      if (!quiet) error('The panel did not answer. Is it running?', 0);
      return {ok: false, status: 0, data: null};
    }
    let data = null;
    try {
      data = await response.json();
    } catch (failure) {
      data = null;
    }
    if (response.status === 401 && !(options && options.noRedirect)) {
      location.assign('/login');
      return {ok: false, status: 401, data};
    }
    if (!response.ok) {
      const sentence = data && typeof data.error === 'string' ? data.error
                     : `The panel answered ${response.status}.`;
      if (!quiet) error(sentence, response.status);
      return {ok: false, status: response.status, data, error: sentence};
    }
    return {ok: true, status: response.status, data};
  }

  const get = (path, options) => request('GET', path, null, options);
  const post = (path, body, options) => request('POST', path, body, options);

  // A change that the panel answers with {ok, result}: shows the result sentence.
  async function act(path, body) {
    const answer = await post(path, body);
    if (answer.ok) success(answer.data && answer.data.result ? answer.data.result : 'Done.');
    return answer;
  }

  // Who is logged in; sends to the login page when nobody is.
  async function loadMe() {
    const answer = await get('me');
    if (!answer.ok) return null;
    me = answer.data;
    csrf = me.csrf || '';
    return me;
  }

  function setCsrf(token) { csrf = token || ''; }
  function user() { return me; }

  const ranks = {viewer: 0, moderator: 1, admin: 2};
  function can(role) { return me !== null && (ranks[me.role] || 0) >= ranks[role]; }

  return {request, get, post, act, loadMe, setCsrf, user, can, notify, error, success};
})();
