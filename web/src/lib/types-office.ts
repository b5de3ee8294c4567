// The answers of the office routes: imports, supplier bills, backups and
// restore, WhatsApp, updates, remote access and support questions, as the
// main computer writes them.
import type { Item, Party } from './types';

export type ImportKind = 'items' | 'groups' | 'parties' | 'accounts';

export interface ImportAnswer {
  created: number;
  updated: number;
  skipped: number;
  errors: { row: number; msg: string }[];
  rows: number;
  examples: number;
  moreErrors: number;
  columns: { header: string; label: string }[];
  ignored: string[];
  saved: boolean;
}

export interface BillLine {
  name: string;
  code: string;
  hsn: string;
  qty: string;
  unit: string;
  rate: string;
  disc: string;
  gst: string;
  mrp: string;
  amount: string;
}

export interface BillHead {
  supplier?: string;
  taxId?: string;
  billNo?: string;
  billDate?: string;
}

export interface BillSheet {
  lines: BillLine[];
  head: BillHead;
  rows: string[];
}

// How a line found its item: by its code, by a pair learnt before, by the
// same name, or by a name alike; "" when nothing matched.
export type MatchHow = 'code' | 'learnt' | 'name' | 'like' | '';

export interface BillMatchAnswer {
  party: Party | null;
  items: { item: Item | null; how: MatchHow }[];
}

export interface BackupEntry {
  name: string;
  kind: string;
  created: string;
  size: number;
  customer: number;
  product: string;
}

export interface BackupDrive {
  path: string;
  label: string;
  free: number;
  size: number;
  known: boolean;
}

export interface CloudStatus {
  available: boolean;
  connected: boolean;
  email?: string;
  lastAt?: string;
  errCode?: string;
  errAt?: string;
  keySaved: boolean;
  busy: boolean;
  folder: string;
}

export interface BackupStatus {
  last: BackupEntry | null;
  outsideAt: string;
  drives: BackupDrive[];
  backups: BackupEntry[];
  protected: boolean;
  recoverySavedAt: string;
  cloud: CloudStatus;
}

export interface FoundBackups {
  drives: { path: string; drive: string; name: string; created: string; product: string; size: number }[];
  folders: { name: string; created: string; size: number }[];
}

export interface ShopInfo {
  shop?: string;
  sector?: string;
  bills?: number;
  lastBill?: string;
  parties?: number;
  items?: number;
}

// Where the restore conversation stands: nothing chosen, a key wanted, a
// code e-mailed, or the backup staged and waiting for the yes.
export interface RestoreReply {
  state: 'none' | 'key' | 'code' | 'ready';
  info?: ShopInfo;
  created?: string;
  email?: string;
  reason?: string;
}

export interface WAStatus {
  state: string;
  phone?: string;
  name?: string;
  hasQr: boolean;
  code?: string;
  error?: string;
  since?: string;
}

export interface WASettings {
  auto: Record<string, boolean>;
  templates: Record<string, string>;
  lang: string;
}

export interface WAInfo {
  status: WAStatus;
  settings: WASettings;
  defaults: Record<string, string>;
  kinds: string[];
  lang: string;
  queued: number;
  failed: number;
  sentToday: number;
  cap: number;
}

export interface WAMessage {
  id: string;
  kind: string;
  ref: string;
  refNo: string;
  phone: string;
  name: string;
  body: string;
  docName: string;
  hasDoc: boolean;
  state: string;
  tries: number;
  error: string;
  nextAt: string;
  createdAt: string;
  sentAt: string;
  userName: string;
}

export interface UpdateStatus {
  enabled: boolean;
  version: string;
  latest?: string;
  state: string;
  done?: number;
  size?: number;
  error?: string;
  checked?: string;
  skipped?: boolean;
  previous?: string;
  losesWork?: boolean;
  notice?: string;
  noticeVersion?: string;
  main: boolean;
}

export interface RemoteDevice {
  id: string;
  userId: string;
  user: string;
  device: string;
  ip: string;
  since: string;
  seen: string;
  approved: boolean;
}

export interface RemoteInfo {
  possible: boolean;
  enabled: boolean;
  status: { on: boolean; online: boolean; url?: string; error?: string };
  main: boolean;
  devices: RemoteDevice[];
  log: { at: string; event: string; user: string; device: string; ip: string }[];
}

export interface SupportList {
  tickets: { id: number; topic: string; subject: string; status: string; unread: number; lastByShop: boolean; last: string; updated: string }[];
  unread: number;
  callbackFee: number;
}

export interface SupportTicket {
  id: number;
  topic: string;
  subject: string;
  status: string;
  messages: { id: number; byShop: boolean; body: string; at: string }[];
  callback?: string;
  phone?: string;
  callbackFee?: number;
  // Set here once a call was booked: the ticket is asked again until the
  // call shows.
  payAsked?: boolean;
}
