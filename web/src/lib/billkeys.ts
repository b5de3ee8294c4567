// Where a browser keeps a stored bill opened for a change, apart from the new
// bill the counter holds, so the new bill typed before it was opened is still
// there afterwards. Its own module: the first screen reads it without loading
// the counter.
export const editKey = (company: string) => `zlm.edit.${company || 'main'}`;

// The goods voucher being typed (a purchase, an order, a return).
export const goodsKey = (company: string) => `zlm.goods.${company || 'main'}`;
