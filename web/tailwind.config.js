/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './src/**/*.{vue,js}'],
  theme: {
    extend: {
      colors: {
        brand: { 200: '#bbf7d0', 300: '#86efac', 400: '#4ade80', 500: '#22c55e', 600: '#16a34a' },
        dark: {
          100: '#f4f4f5',
          200: '#e4e4e7',
          300: '#d4d4d8',
          400: '#a1a1aa',
          500: '#71717a',
          600: '#52525b',
          700: '#3f3f46',
          800: '#27272a',
          850: '#1a1a1d',
          900: '#121214',
          950: '#050507',
        },
      },
      fontFamily: {
        sans: [
          'DM Sans Variable',
          'Noto Sans CJK SC',
          'Noto Sans SC',
          'Microsoft YaHei UI',
          'system-ui',
          'sans-serif',
        ],
        display: ['Syne', 'DM Sans Variable', 'Noto Sans CJK SC', 'system-ui', 'sans-serif'],
      },
      backgroundImage: {
        'studio-gradient':
          'radial-gradient(ellipse 80% 60% at 20% -10%, rgba(34,197,94,.06), transparent 55%), linear-gradient(#050507, #050507)',
      },
      boxShadow: {
        'glow-green': '0 0 28px 0 rgba(34,197,94,.22)',
      },
    },
  },
  plugins: [],
}
