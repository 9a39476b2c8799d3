// Builds elements and puts data into the page only as text: nothing here parses markup, so a
// nick or a chat line full of HTML stays the characters it is.
'use strict';

const dom = (() => {
  // el('td', {class: 'x', title: 'y'}, 'text', childNode, ...). Attribute names come from our
  // code only; values may be data. Event handler and style attributes are refused, so that no
  // caller can slip script or inline style through this helper.
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (/^on/i.test(name) || name.toLowerCase() === 'style') continue;
      if (name === 'dataset') {
        for (const [key, item] of Object.entries(value)) node.dataset[key] = String(item);
      } else {
        node.setAttribute(name, value === true ? '' : String(value));
      }
    }
    append(node, ...children);
    return node;
  }

  function append(node, ...children) {
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.appendChild(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
    return node;
  }

  function setText(node, text) {
    node.textContent = text === null || text === undefined ? '' : String(text);
    return node;
  }

  function byId(id) { return document.getElementById(id); }

  function show(node, visible) {
    node.classList.toggle('d-none', !visible);
    return node;
  }

  // Epoch seconds in the browser's local time.
  function dateTime(epochSeconds) {
    if (epochSeconds === null || epochSeconds === undefined) return '';
    return new Date(epochSeconds * 1000).toLocaleString();
  }

  function clockTime(epochMs) {
    return new Date(epochMs).toLocaleTimeString();
  }

  // "3 h 12 min", "2 d 4 h", "5 min", "40 s".
  function duration(seconds) {
    if (seconds === null || seconds === undefined || !isFinite(seconds)) return '';
    let s = Math.max(0, Math.floor(seconds));
    const days = Math.floor(s / 86400); s -= days * 86400;
    const hours = Math.floor(s / 3600); s -= hours * 3600;
    const minutes = Math.floor(s / 60); s -= minutes * 60;
    if (days > 0) return hours > 0 ? `${days} d ${hours} h` : `${days} d`;
    if (hours > 0) return minutes > 0 ? `${hours} h ${minutes} min` : `${hours} h`;
    if (minutes > 0) return `${minutes} min`;
    return `${s} s`;
  }

  // A ban's length in minutes as a person says it.
  function minutesText(minutes) {
    if (!minutes) return 'permanent';
    return duration(minutes * 60);
  }

  const stateColours = {
    running: 'text-bg-success',
    starting: 'text-bg-info',
    restarting: 'text-bg-info',
    stopped: 'text-bg-secondary',
    crashed: 'text-bg-danger',
    unreachable: 'text-bg-warning',
  };

  function stateBadge(state) {
    const colour = stateColours[state] || 'text-bg-secondary';
    return el('span', {class: `badge ${colour} state-badge`, dataset: {state: state || ''}},
              state || 'unknown');
  }

  function roleBadge(role) {
    const colour = role === 'admin' ? 'text-bg-danger'
                 : role === 'moderator' ? 'text-bg-primary' : 'text-bg-secondary';
    return el('span', {class: `badge ${colour}`}, role);
  }

  // Elements whose text counts up from a moment (uptime, time on the server), refreshed once a
  // second while they are in the page.
  const tickers = new Set();
  function ticker(startMs, suffix) {
    const node = el('span', {class: 'ticker'});
    node.dataset.start = String(startMs);
    node.textContent = duration((Date.now() - startMs) / 1000) + (suffix || '');
    node.dataset.suffix = suffix || '';
    tickers.add(node);
    return node;
  }
  setInterval(() => {
    for (const node of tickers) {
      if (!node.isConnected) { tickers.delete(node); continue; }
      node.textContent = duration((Date.now() - Number(node.dataset.start)) / 1000) +
                         node.dataset.suffix;
    }
  }, 1000);

  return {el, append, clear, setText, byId, show, dateTime, clockTime, duration, minutesText,
          stateBadge, roleBadge, ticker};
})();
