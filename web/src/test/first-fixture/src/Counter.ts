import './screens.css';
import { who } from './lib/shared';

export const counter = () => who('counter');
