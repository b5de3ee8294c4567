// A small application laid out as the real one (a page, its first script,
// the application it hands over to, a screen and a module both share), built
// by lib/first-plugin.test.ts.
import './style.css';
import { who } from './lib/shared';

document.title = who('first');
void import('./main').then((m) => m.takeOver());
