(function () {
  'use strict';
  var data = window.isoterraMap;
  var layout = data.layout;
  var deepest = layout.deepest;
  var chunk = data.heightChunk;
  var stepX = data.columnStepX, stepY = data.columnStepY, rise = data.levelRise;
  // A block image is a cube of CubeSize x CubeSize pixels from its anchor, which is where the
  // lowest shown level's goes; a level above it is lifted by rise a level.
  var CubeSize = data.cubeSize;
  var lowest = data.lowestLevel;
  var MaxLift = rise * (data.highestLevel - lowest);

  var levels = data.levels.map(function (level) {
    return { columns: level.columns, rows: level.rows, bits: atob(level.tiles) };
  });
  // Tiles all background were not written; the map's black shows through where they are.
  function hasTile(z, x, y) {
    var level = levels[z];
    if (!level || x < 0 || y < 0 || x >= level.columns || y >= level.rows) return false;
    var i = y * level.columns + x;
    return ((level.bits.charCodeAt(i >> 3) >> (i & 7)) & 1) === 1;
  }
  var Tiles = L.TileLayer.extend({
    createTile: function (coords, done) {
      if (hasTile(coords.z, coords.x, coords.y)) return L.TileLayer.prototype.createTile.call(this, coords, done);
      var empty = document.createElement('div');
      L.Util.requestAnimFrame(function () { done(null, empty); });
      return empty;
    }
  });

  var map = L.map('map', { crs: L.CRS.Simple, minZoom: 0, maxZoom: deepest + 2, attributionControl: false });
  function toLatLng(x, y) { return map.unproject([x, y], deepest); }
  var plane = L.latLngBounds(toLatLng(0, layout.height), toLatLng(layout.width, 0));
  var tiles = new Tiles('tiles/{z}/{x}/{y}.png', {
    tileSize: layout.tileSize, minZoom: 0, maxZoom: deepest + 2, maxNativeZoom: deepest, noWrap: true,
    bounds: plane
  });
  window.isoterraTileLoads = 0;
  tiles.on('load', function () { window.isoterraTileLoads += 1; });
  tiles.addTo(map);
  map.setMaxBounds(plane.pad(0.5));

  // The view in the address: #zoom/x/y, x and y the centre in pixels of the deepest level.
  function viewFromHash() {
    var parts = window.location.hash.replace('#', '').split('/').map(Number);
    if (parts.length !== 3 || parts.some(isNaN)) return false;
    map.setView(toLatLng(parts[1], parts[2]), parts[0], { animate: false });
    return true;
  }
  if (!viewFromHash()) map.fitBounds(plane, { animate: false });
  map.on('moveend', function () {
    var centre = map.project(map.getCenter(), deepest);
    var hash = '#' + map.getZoom() + '/' + Math.round(centre.x) + '/' + Math.round(centre.y);
    if (hash !== window.location.hash) window.history.replaceState(null, '', hash);
  });
  window.addEventListener('hashchange', viewFromHash);
  window.isoterraLeafletMap = map;

  // Heights: squares of chunk x chunk columns, each its height cells then the top level the
  // map draws, loaded as scripts when the pointer first needs them.
  var chunks = {};
  var pointer = null;
  window.isoterraHeights = function (cx, cy, text) {
    var bytes = atob(text);
    var values = new Uint8Array(bytes.length);
    for (var i = 0; i < bytes.length; i++) values[i] = bytes.charCodeAt(i);
    chunks[cx + '-' + cy] = values;
    if (pointer) showColumnAt(pointer);
  };
  // The column's height and top level, null while its square is loading.
  function column(x, y) {
    var cx = Math.floor(x / chunk), cy = Math.floor(y / chunk), key = cx + '-' + cy;
    var values = chunks[key];
    if (values === undefined) {
      chunks[key] = null;
      var script = document.createElement('script');
      script.src = 'heights/' + key + '.js';
      document.head.appendChild(script);
      return null;
    }
    if (values === null) return null;
    var i = (y - cy * chunk) * chunk + (x - cx * chunk);
    return { height: values[i], top: values[chunk * chunk + i] };
  }
  // The rows a block image's cube covers in its column of pixels dx (0..CubeSize - 1): the top
  // face's diamond starts 0 to 3 rows down, the side faces end as many rows above the bottom.
  function cubeInset(dx) { return Math.max(0, Math.ceil(Math.abs(dx + 0.5 - CubeSize / 2) / 2 - 1)); }
  // The column whose stack of blocks the pixel lies on, the one drawn last of those there:
  // the block view draws x from high to low, y from low to high.
  function columnAt(px, py) {
    var best = null, pending = false;
    var u0 = Math.floor((px - layout.originX) / stepX) - 1;
    for (var u = u0; u <= u0 + 1; u++) {
      var dx = px - (layout.originX + stepX * u);
      var inset = cubeInset(dx);
      var vFirst = Math.ceil((py - (CubeSize - 1) - layout.originY) / stepY);
      var vLast = Math.floor((py + MaxLift - layout.originY) / stepY);
      for (var v = vFirst; v <= vLast; v++) {
        if (((u - v) & 1) !== 0) continue;
        var x = (u - v) / 2, y = (u + v) / 2;
        if (x < 0 || y < 0 || x >= data.gridWidth || y >= data.gridHeight) continue;
        if (best && (x > best.x || (x === best.x && y < best.y))) continue;
        var c = column(x, y);
        if (c === null) { pending = true; continue; }
        if (c.top === 0) continue;
        var anchorY = layout.originY + stepY * v;
        if (py < anchorY - rise * (c.top - lowest) + inset || py > anchorY + CubeSize - 1 - inset) continue;
        best = { x: x, y: y, height: c.height };
      }
    }
    return pending ? undefined : best;
  }

  var Readout = L.Control.extend({
    onAdd: function () {
      var box = L.DomUtil.create('div', 'isoterra-readout');
      box.textContent = 'point at the map';
      return box;
    }
  });
  var readout = new Readout({ position: 'topright' });
  readout.addTo(map);
  function showColumnAt(latlng) {
    pointer = latlng;
    var p = map.project(latlng, deepest);
    var found = columnAt(Math.floor(p.x), Math.floor(p.y));
    var box = readout.getContainer();
    if (found === undefined) box.textContent = 'loading heights\u2026';
    else if (found === null) box.textContent = 'no column here';
    else box.textContent = 'column (' + found.x + ', ' + found.y + '), height ' + found.height;
  }
  map.on('mousemove click', function (e) { showColumnAt(e.latlng); });
})();
