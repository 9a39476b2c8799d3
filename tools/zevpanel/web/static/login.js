// The login form. The session cookie is set by the panel and never seen by this script.
'use strict';

(() => {
  const form = dom.byId('login-form');
  const failure = dom.byId('login-error');

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const submit = dom.byId('login-submit');
    submit.disabled = true;
    dom.show(failure, false);
    const answer = await api.post('login', {user: dom.byId('login-user').value,
                                            password: dom.byId('login-password').value},
                                  {quiet: true, noRedirect: true});
    submit.disabled = false;
    if (answer.ok) {
      location.assign('/');
      return;
    }
    const text = answer.error || 'The panel did not answer.';
    dom.setText(failure, text.charAt(0).toUpperCase() + text.slice(1));
    failure.dataset.status = String(answer.status);
    dom.show(failure, true);
    dom.byId('login-password').value = '';
    dom.byId('login-password').focus();
  });
})();
