// A made catalogue of 100,000 items with barcodes, searched the way the item
// list answers: by code or by words of the name.
const words = ['Basmati', 'Rice', 'Soap', 'Tea', 'Sugar', 'Oil', 'Dal', 'Salt', 'Biscuit', 'Shampoo', 'Atta', 'Ghee'];
const n = 100000;
const items = Array.from({ length: n }, (_, i) => ({
  id: `it${String(i).padStart(6, '0')}xxxxxxxx`,
  name: `${words[i % words.length]} ${words[(i * 7) % words.length]} ${i}`,
  barcode: String(8900000000000 + i),
  price: 1000 + (i % 500) * 25,
  taxBp: [0, 500, 1200, 1800][i % 4],
  unit: 'PCS',
  sizes: [],
}));

export const catalogue = {
  size: n,
  at: (i) => items[i],
  nameAt: (i) => items[i].name,
  codes: (k) => items.slice(100, 100 + k).map((it) => it.barcode),
  search(q, limit) {
    const t = q.trim().toLowerCase();
    if (!t) return items.slice(0, limit);
    const out = [];
    for (const it of items) {
      if (it.barcode === t || it.name.toLowerCase().includes(t)) out.push(it);
      if (out.length >= limit) break;
    }
    return out;
  },
};
