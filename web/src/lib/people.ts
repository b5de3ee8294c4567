// The two users every new company starts with keep their first English names
// in the database until the owner renames them; the screens show them in the
// screen's language meanwhile. No imports: the first screen's script uses it.
export function setupName(u: { id?: string; name: string }, owner: string, staff: string): string {
  if (u.id === 'admin' && u.name === 'Admin') return owner;
  if (u.id === 'staff' && u.name === 'Staff') return staff;
  return u.name;
}
