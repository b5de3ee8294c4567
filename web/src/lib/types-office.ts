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

// The supplier of a bill as the main computer matches it: by tax id, else
// by the party's id, else by name.
export interface BillSupplier {
  id?: string;
  name?: string;
  taxId?: string;
}

// A WhatsApp message made ready for a bill or a reminder.
export interface WADraft {
  kind: string;
  ref: string;
  refNo: string;
  phone: string;
  mobile: string;
  name: string;
  text: string;
  docName?: string;
  linked: boolean;
  auto: boolean;
}

// The office routes the screens call, with what each sends and answers.
declare module './routes' {
  interface Routes {
    'POST /api/import/{kind}': {
      body: Blob;
      query: { mode: 'save' | 'check'; existing?: string; date?: string; lang?: string; file: string };
      answer: ImportAnswer;
    };
    'POST /api/bills/read': { body: Blob; query: { file: string; lang?: string }; answer: BillSheet };
    'POST /api/bills/match': {
      body: { supplier: BillSupplier; lines: { name: string; code: string }[] };
      answer: BillMatchAnswer;
    };
    'POST /api/bills/learn': {
      body: { supplier: BillSupplier; pairs: { name: string; itemId: string }[] };
      answer: OK;
    };

    'GET /api/backup': { answer: BackupStatus };
    'POST /api/backup/make': { answer: BackupEntry };
    'POST /api/backup/drive': { body: { drive: string }; answer: { path: string } };
    'POST /api/backup/gdrive/start': { answer: { url: string } };
    'POST /api/backup/gdrive/now': { answer: OK };
    'POST /api/backup/gdrive/off': { answer: OK };
    'GET /api/backup/restore': { answer: RestoreReply };
    'GET /api/backup/found': { answer: FoundBackups };
    'POST /api/backup/restore/upload': { body: Blob; answer: RestoreReply };
    'POST /api/backup/restore/pick': { body: { path?: string; folder?: string }; answer: RestoreReply };
    'POST /api/backup/restore/key': { body: { text: string }; answer: RestoreReply };
    'POST /api/backup/restore/code': { answer: RestoreReply };
    'POST /api/backup/restore/verify': { body: { code: string }; answer: RestoreReply };
    'POST /api/backup/restore/cancel': { answer: OK };
    'POST /api/backup/restore/confirm': { answer: { ok: boolean; info: ShopInfo } };

    'GET /api/whatsapp': { answer: WAInfo };
    'PUT /api/whatsapp/settings': { body: WASettings; answer: WASettings };
    'GET /api/whatsapp/messages': { query: { ref?: string; limit?: number }; answer: WAMessage[] };
    'POST /api/whatsapp/link': { body: { phone: string }; answer: WAStatus };
    'POST /api/whatsapp/link/cancel': { answer: WAStatus };
    'POST /api/whatsapp/unlink': { answer: WAStatus };
    'POST /api/whatsapp/test': { answer: WAMessage };
    'POST /api/whatsapp/messages/{id}/retry': { answer: OK };
    'POST /api/whatsapp/messages/{id}/cancel': { answer: OK };
    'GET /api/whatsapp/compose': { query: { kind: string; ref: string }; answer: WADraft };
    'POST /api/whatsapp/send': {
      body: { kind: string; ref: string; mobile: string; text: string };
      answer: { skipped?: string; message?: WAMessage; status: WAStatus };
    };
    'POST /api/whatsapp/doc': {
      body: { mobile: string; name: string; text: string; title: string; pages: string[] };
      answer: { message: WAMessage; status: WAStatus };
    };

    'GET /api/update': { answer: UpdateStatus };
    'POST /api/update/check': { answer: UpdateStatus };
    'POST /api/update/seen': { answer: UpdateStatus };
    'POST /api/update/apply': { answer: UpdateStatus };
    'POST /api/update/rollback': { answer: UpdateStatus };

    'GET /api/remote': { answer: RemoteInfo };
    'PUT /api/remote': { body: { on: boolean }; answer: RemoteInfo };
    'POST /api/remote/devices/{id}/approve': { answer: RemoteInfo };
    'DELETE /api/remote/devices/{id}': { answer: RemoteInfo };

    'GET /api/support': { answer: SupportList };
    'GET /api/support/{id}': { answer: { ticket: SupportTicket } };
    'POST /api/support': { body: { topic: string; body: string }; answer: { ticket: SupportTicket } };
    'POST /api/support/{id}/reply': { body: { body: string }; answer: { ticket: SupportTicket } };
    'POST /api/support/{id}/close': { answer: { ticket: SupportTicket } };
    'POST /api/support/{id}/callback': { body: { phone: string }; answer: { payUrl?: string; ticket?: SupportTicket } };
  }
}
