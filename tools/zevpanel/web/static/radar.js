// One server's radar: the players on a map of the game's coordinates (x to the right, y up),
// moved by the radar events of the page's stream. Player text only ever goes in as text: the
// markers' labels are elements built here, never Leaflet's HTML strings.
'use strict';

(() => {
  const name = decodeURIComponent(location.pathname.replace(/^\/server\//, '')
                                                   .replace(/\/radar$/, ''));
  const gridStep = 500;

  let map = null;
  let boundsKey = '';
  let imageLayer = null;
  let gridLines = null;
  let gridLabels = null;
  let gridBounds = null;
  const markers = new Map();   // id -> {marker, label}
  const rows = new Map();      // id -> list item
  const latest = new Map();    // id -> the player as last received

  function vehicleText(player) {
    if (player.vehicle === null || player.vehicle === undefined) return '';
    return player.passenger ? `passenger in ${player.vehicle}` : `driving ${player.vehicle}`;
  }

  function kindClass(player) {
    if (player.vehicle === null || player.vehicle === undefined) return 'radar-on-foot';
    return player.passenger ? 'radar-passenger' : 'radar-driving';
  }

  function round(value) { return Math.round(value); }

  // ---- the map -------------------------------------------------------------------------------
  function createMap() {
    map = L.map('radar-map', {
      crs: L.CRS.Simple,
      minZoom: -5,
      maxZoom: 3,
      zoomSnap: 0.25,
      attributionControl: false,
    });
    gridLines = L.layerGroup().addTo(map);
    gridLabels = L.layerGroup().addTo(map);
    map.on('moveend', placeGridLabels);
  }

  function gridLabel(text, latLng, anchor) {
    const icon = L.divIcon({className: 'radar-grid-label', html: '', iconSize: null,
                            iconAnchor: anchor});
    const marker = L.marker(latLng, {icon, interactive: false, keyboard: false});
    marker.addTo(gridLabels);
    marker.getElement().appendChild(dom.el('span', {}, text));
  }

  // A line every gridStep units over the bounds; the labels follow the view's left and bottom
  // edges, so they stay in sight when the map is moved or zoomed.
  function drawGrid(bounds) {
    gridBounds = bounds;
    gridLines.clearLayers();
    const [[minY, minX], [maxY, maxX]] = bounds;
    const style = {color: '#6c757d', weight: 1, opacity: 0.5, interactive: false};
    for (let x = Math.ceil(minX / gridStep) * gridStep; x <= maxX; x += gridStep) {
      L.polyline([[minY, x], [maxY, x]], style).addTo(gridLines);
    }
    for (let y = Math.ceil(minY / gridStep) * gridStep; y <= maxY; y += gridStep) {
      L.polyline([[y, minX], [y, maxX]], style).addTo(gridLines);
    }
    placeGridLabels();
  }

  function placeGridLabels() {
    if (!gridBounds) return;
    gridLabels.clearLayers();
    const [[minY, minX], [maxY, maxX]] = gridBounds;
    const view = map.getBounds();
    const left = Math.max(view.getWest(), minX);
    const bottom = Math.max(view.getSouth(), minY);
    // A label that would stick out of the map's right or top edge is left out, and so is a y
    // label down among the x labels.
    const size = map.getSize();
    const labelRow = map.latLngToContainerPoint([bottom, left]).y;
    for (let x = Math.ceil(minX / gridStep) * gridStep; x <= maxX; x += gridStep) {
      const at = map.latLngToContainerPoint([bottom, x]);
      if (at.x < 0 || at.x > size.x - 40) continue;
      gridLabel(String(x), [bottom, x], [-2, 14]);
    }
    for (let y = Math.ceil(minY / gridStep) * gridStep; y <= maxY; y += gridStep) {
      const at = map.latLngToContainerPoint([y, left]);
      if (at.y < 16 || at.y > size.y || Math.abs(at.y - labelRow) < 16) continue;
      gridLabel(String(y), [y, left], [-2, 6]);
    }
  }

  function setBounds(radar) {
    const bounds = radar.bounds;
    const image = radar.image;
    const key = JSON.stringify([bounds, image ? image.url : null]);
    if (key === boundsKey) return;
    boundsKey = key;
    if (imageLayer) {
      imageLayer.remove();
      imageLayer = null;
    }
    if (image) {
      imageLayer = L.imageOverlay(image.url, image.bounds, {interactive: false});
      imageLayer.addTo(map);
      imageLayer.bringToBack();
    }
    map.fitBounds(bounds);
    map.setMaxBounds(L.latLngBounds(bounds).pad(0.5));
    drawGrid(bounds);
  }

  // ---- the players ---------------------------------------------------------------------------
  function buildLabel() {
    const nick = dom.el('span', {class: 'radar-nick'});
    const vehicle = dom.el('span', {class: 'radar-vehicle'});
    const label = dom.el('div', {class: 'radar-label'}, nick, vehicle);
    return {label, nick, vehicle};
  }

  function fillLabel(parts, player) {
    dom.setText(parts.nick, player.nick);
    const vehicle = vehicleText(player);
    dom.setText(parts.vehicle, vehicle);
    dom.show(parts.vehicle, vehicle !== '');
  }

  function placeMarker(player) {
    const latLng = [player.y, player.x];
    let entry = markers.get(player.id);
    if (!entry) {
      const icon = L.divIcon({className: 'radar-marker', html: '', iconSize: [12, 12]});
      const marker = L.marker(latLng, {icon, keyboard: false, title: ''});
      marker.addTo(map);
      const parts = buildLabel();
      marker.getElement().appendChild(parts.label);
      marker.getElement().dataset.player = String(player.id);
      entry = {marker, parts};
      markers.set(player.id, entry);
    } else {
      entry.marker.setLatLng(latLng);
    }
    const element = entry.marker.getElement();
    element.classList.remove('radar-on-foot', 'radar-driving', 'radar-passenger');
    element.classList.add(kindClass(player));
    fillLabel(entry.parts, player);
  }

  function centreOn(id) {
    const player = latest.get(id);
    if (!player) return;
    map.setView([player.y, player.x], Math.max(map.getZoom(), 0), {animate: false});
  }

  function listRow(player) {
    let row = rows.get(player.id);
    if (!row) {
      const button = dom.el('button', {type: 'button',
                                       class: 'btn btn-link p-0 text-start radar-centre'});
      button.addEventListener('click', () => centreOn(player.id));
      row = dom.el('li', {class: 'list-group-item small', dataset: {player: player.id}},
                   button, dom.el('div', {class: 'text-body-secondary radar-where'}));
      rows.set(player.id, row);
    }
    const [button, where] = row.children;
    dom.setText(button, player.nick);
    const vehicle = vehicleText(player);
    dom.setText(where, `${round(player.x)}, ${round(player.y)}, ${round(player.z)}` +
                       (vehicle ? ` · ${vehicle}` : ''));
    return row;
  }

  function render(radar) {
    if (!map) createMap();
    setBounds(radar);
    dom.setText(dom.byId('map-name'), radar.mapName || '');
    const problem = radar.problem || '';
    dom.setText(dom.byId('radar-problem'), problem);
    dom.show(dom.byId('radar-problem'), problem !== '');

    const seen = new Set();
    const list = dom.byId('radar-players');
    const ordered = [...radar.players].sort((a, b) => a.nick.localeCompare(b.nick) || a.id - b.id);
    for (const player of ordered) {
      seen.add(player.id);
      latest.set(player.id, player);
      placeMarker(player);
      list.appendChild(listRow(player));
    }
    for (const [id, entry] of markers) {
      if (seen.has(id)) continue;
      entry.marker.remove();
      markers.delete(id);
      rows.get(id)?.remove();
      rows.delete(id);
      latest.delete(id);
    }
    dom.setText(dom.byId('radar-count'), String(seen.size));
    dom.show(dom.byId('radar-empty'), seen.size === 0);
  }

  panel.start(async () => {
    dom.setText(dom.byId('server-name'), name);
    document.title = `Radar · ${name} · zevpanel`;
    dom.byId('server-link').href = `/server/${encodeURIComponent(name)}`;
    panel.events(name, {radar: render}, {radar: 1});
  });
})();
