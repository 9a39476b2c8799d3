// What the players, player and incident pages share: a player's nick as a link, where a player
// is online, and the activity kinds' colours. Everything goes into the page as text.
'use strict';

const people = (() => {
  // Control characters become visible symbols, so a nick or a line cannot pose as two lines.
  function visible(text) {
    return String(text ?? '').replace(/[\u0000-\u001f\u007f]/g,
      (c) => String.fromCharCode(c === '\u007f' ? 0x2421 : 0x2400 + c.charCodeAt(0)));
  }

  function playerLink(id, nick) {
    return dom.el('a', {class: 'player-link', href: `/player/${encodeURIComponent(id)}`},
                  visible(nick));
  }

  function serverHref(name) {
    return `/server/${encodeURIComponent(name)}`;
  }

  // One badge per server the player is on now, each leading to that server's page.
  function onlineBadges(online) {
    return (online || []).map((place) =>
      dom.el('a', {class: 'badge text-bg-success text-decoration-none online-badge',
                   href: serverHref(place.server), dataset: {server: place.server}},
             `online on ${place.server} #${place.id}`));
  }

  // Epoch milliseconds as date and time in the browser's local time.
  function momentText(epochMs) {
    if (epochMs === null || epochMs === undefined) return '';
    return new Date(epochMs).toLocaleString();
  }

  const kindColours = {
    join: 'text-bg-success', quit: 'text-bg-secondary', kick: 'text-bg-warning',
    ban: 'text-bg-danger', death: 'text-bg-dark', chat: 'text-bg-primary',
    message: 'text-bg-info', time: 'text-bg-light border', weather: 'text-bg-light border',
    admin: 'text-bg-danger', server: 'text-bg-secondary', warn: 'text-bg-warning',
  };

  function kindBadge(kind) {
    return dom.el('span', {class: `badge ${kindColours[kind] || 'text-bg-secondary'}`},
                  kind || 'note');
  }

  return {visible, playerLink, serverHref, onlineBadges, momentText, kindBadge};
})();
