; The character picker's grid for the extra characters run in the real
; program. Every frame, laid out as the game's own code: ids 1 to 10 go into
; the cell table through the store at $C2:123F (operand $7E:62C9 at $C2:1240),
; the 19 cells are read back through the load at $C2:12B4 (operand at $C2:12B5)
; and each non-empty cell shows a marker placed from the cursor tables read
; at $C0:C93A and $C0:C941 (white for the game's characters, orange for the
; extras); a green square behind one cell is the cursor, which steps right
; every 8 frames through the right-neighbour table at $C2:60C0 (back to 1
; when the table has no entry). The stage-start read at $C4:2A3C of a seat on
; id 19 and the character store at $C4:3BDF of id 12 leave their results in
; the scene byte ($1031 = $20 + both), so the state trace shows them.
.include "tests/game/support/programs/plugin_rom.inc"

rom_start
        place $C08000
reset:
        guest_native_start
        lda #$80
        sta $2100
        lda #$01
        sta $2105               ; mode 1
        lda #$02
        sta $2101               ; sprite names at $4000, 8x8 and 16x16
        lda #$10
        sta $212C               ; sprites on the main screen
        load_colour_triples colour_table, colour_end
        lda #$80
        sta $2115
        ; Tile 0 solid colour 1; tiles 2, 3, 18 and 19 (the cursor) too.
        ldx #$4000
        jsr .loword(solid_tile)
        ldx #$4020
        jsr .loword(solid_tile)
        ldx #$4030
        jsr .loword(solid_tile)
        ldx #$4120
        jsr .loword(solid_tile)
        ldx #$4130
        jsr .loword(solid_tile)
        lda #1
        sta $15                 ; the cursor's id
        stz $14                 ; frames
        lda #$0F
        sta $2100
        lda #$81
        sta $4200
main:
        wai
        jsr .loword(frame)
        bra main

solid_tile:
        solid_tile_body

frame:
        ; The game's ten cells.
        ldx #0
fill:   txa
        inc a
        jsl set_cell
        inx
        cpx #10
        bne fill
        ; Stage start of a seat on Grelkor, and the character store of id 12.
        lda #19
        sta f:$7E625F
        ldx #0
        jsl $C42A3C
        sta $16
        lda #12
        ldx #0
        jsl $C43BDF
        lda $16
        clc
        adc $16C2
        clc
        adc #$20
        sta $1031
        ; The cursor steps right every 8 frames.
        inc $14
        lda $14
        and #$07
        bne no_step
        rep #$20
        lda $15
        and #$00FF
        tax
        sep #$20
        lda f:$C260C0,x
        beq back
        cmp #20
        bcc stepped
back:   lda #1
stepped:
        sta $15
no_step:
        ; Markers in entries 0 onwards, the cursor in entry 127.
        stz $2102
        stz $2103
        ldy #0
        ldx #0
cells:  phx
        jsl get_cell
        beq skip
        sta $12
        rep #$20
        and #$00FF
        dec a
        tax
        sep #$20
        jsl $C0C93A
        lda $10
        clc
        adc #4
        sta $2104
        lda $11
        clc
        adc #4
        sta $2104
        stz $2104
        lda $12
        cmp #11
        lda #$30
        bcc own
        lda #$32
own:    sta $2104
        iny
skip:   plx
        inx
        cpx #19
        bne cells
hide:   cpy #127
        beq cursor
        stz $2104
        lda #$E0
        sta $2104
        stz $2104
        stz $2104
        iny
        bra hide
cursor: rep #$20
        lda $15
        and #$00FF
        dec a
        tax
        sep #$20
        jsl $C0C93A
        lda $10
        sta $2104
        lda $11
        sta $2104
        lda #$02
        sta $2104
        lda #$34
        sta $2104
        ldy #31
high:   stz $2104
        dey
        bne high
        lda #$80                ; entry 127 large
        sta $2104
        rts

nmi:
        pha
        lda $4210
        pla
        rti

colour_table:
        .byte 0, $00, $28
        .byte 129, $FF, $7F
        .byte 145, $1F, $02
        .byte 161, $E0, $03
colour_end:

        ; The cursor placement: x and y of the id in X + 1.
        place $C0C93A
        lda $80C976,x           ; $C0:C93A
        sta a:$0010
        lda $80C980,x           ; $C0:C941
        sta $0011
        rtl
        ; The game's ten cursor places (x tiles 5 to 25, rows at tiles 15 and 20).
        place $C0C976
        .byte 40, 80, 120, 160, 200, 40, 80, 120, 160, 200
        .byte 144, 144, 144, 144, 144, 184, 184, 184, 184, 184

        rom_vectors reset, nmi

        place $C2123F
set_cell:
        sta $7E62C9,x           ; operand at $C2:1240
        rtl
        place $C212B4
get_cell:
        lda $7E62C9,x           ; operand at $C2:12B5
        rtl

        place $C42A3C
        lda $7E625F,x           ; the stage start's read
        dec a
        rtl
        place $C43BDF
        stz $0AE7
        sta $16C2,x
        rtl
