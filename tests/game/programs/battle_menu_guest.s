; The battle setup menu for the battle rules in the real program: mode 1,
; BG1's map at $3000 covered with a grey lattice tile, the three map words the
; rules page takes its palettes from (palettes 1, 2 and 3), a cursor sprite,
; the game's menu scene (scene 4, the menu's script $C6:9345, the cursor on
; the last entry) and, after every NMI, the game's pad step: pad 1's
; directions into $31 (right, left, down, up) and B as the confirm bit 7 of
; $2C, then PLX, PLY, RTL at $C0:0AF9. The test plants the fonts.
.include "tests/game/support/programs/plugin_rom.inc"

rom_start
        place $C00AF5
        phy
        phx
        nop
        nop
        plx                         ; $C0:0AF9
        ply
        rtl
        place $C08000
reset:
        guest_native_start
        pea $0000
        pld
        lda #$80
        sta $2100               ; forced blank while the memories are written
        lda #$01
        sta $2105               ; mode 1
        lda #$30
        sta $2107               ; BG1 map at $3000
        stz $210B               ; BG1 characters at 0
        lda #$03
        sta $2101               ; sprites: 8 x 8, characters at $6000
        lda #$11
        sta $212C               ; BG1 and sprites
        stz $2121               ; backdrop: dark blue
        lda #$82
        sta $2122
        lda #$28
        sta $2122
        lda #$02                ; palette 0, colour 2: lattice grey
        sta $2121
        lda #$4A
        sta $2122
        lda #$29
        sta $2122
        lda #$11                ; palette 1: black shadow, white letters
        sta $2121
        stz $2122
        stz $2122
        lda #$14
        sta $2121
        lda #$FF
        sta $2122
        lda #$7F
        sta $2122
        lda #$24                ; palette 2, colour 4: blue
        sta $2121
        lda #$8A
        sta $2122
        lda #$7E
        sta $2122
        lda #$34                ; palette 3, colour 4: red
        sta $2121
        lda #$DF
        sta $2122
        lda #$10
        sta $2122
        lda #$81                ; sprite palette 0, colour 1: yellow
        sta $2121
        lda #$FF
        sta $2122
        lda #$03
        sta $2122
        lda #$80
        sta $2115               ; VRAM steps after the high byte
        ldx #$0010              ; BG1 tile 1: colour 2 in a lattice
        stx $2116
        ldy #4
lattice:
        stz $2118
        lda #$AA
        sta $2119
        stz $2118
        lda #$55
        sta $2119
        dey
        bne lattice
        ldx #$3000              ; the map: tile 1 everywhere
        stx $2116
        ldy #1024
map:
        lda #$01
        sta $2118
        stz $2119
        dey
        bne map
        ldx #$30C8              ; the page's attribute words
        stx $2116
        lda #$01
        sta $2118
        lda #$04
        sta $2119
        ldx #$30D6
        stx $2116
        lda #$01
        sta $2118
        lda #$08
        sta $2119
        ldx #$31F6
        stx $2116
        lda #$01
        sta $2118
        lda #$0C
        sta $2119
        ldx #$6000              ; sprite tile 0: an arrow in colour 1
        stx $2116
        ldx #0
arrow:
        lda f:arrow_rows,x
        sta $2118
        stz $2119
        inx
        cpx #8
        bne arrow
        stz $2102               ; OAM: sprite 0 at (40, 64), the rest below the screen
        stz $2103
        lda #40
        sta $2104
        lda #64
        sta $2104
        stz $2104
        lda #$30
        sta $2104
        ldx #127
hide:
        stz $2104
        lda #$E0
        sta $2104
        stz $2104
        stz $2104
        dex
        bne hide
        ldx #32
high:
        stz $2104
        dex
        bne high
        lda #4                  ; the battle menu's scene, script and cursor
        sta $1031
        lda #$45
        sta $0C90
        lda #$93
        sta $0CB8
        lda #$C6
        sta $0CE0
        lda #5
        sta $1032
        lda #$0F
        sta $2100
        lda #$81
        sta $4200               ; NMI and the auto-joypad read on
        cli
main:
        wai
@busy:  lda $4212
        and #$01
        bne @busy
        lda $4219               ; B Y Select Start Up Down Left Right
        and #$0F
        sta $31
        sta $3B
        sta $40
        lda $4219
        and #$80
        sta $2C
        jsl $C00AF5
        bra main

nmi:
        pha
        lda $4210
        pla
        rti

arrow_rows:
        .byte $80, $C0, $E0, $F0, $E0, $C0, $80, $00

        rom_vectors reset, nmi
